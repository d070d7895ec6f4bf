#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer into build-tsan/ and runs those of the
# panel, the page and the Direct3D 11 layer (or the tests whose names match
# $1), headless. Not part of CI: with three jobs it takes about ten minutes.
# oneTBB, Qt, Mesa and the validation layer are not built with the sanitizer;
# their accesses are ignored and tests/tsan-suppressions.txt says what else is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan
jobs=${LUMIVEX_TSAN_JOBS:-3}
export QT_QPA_PLATFORM=offscreen
export LUMIVEX_VALIDATION=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
# die_after_fork=0: the page starts the decoder process and the hand-over
# client with fork and exec. history_size=7: the suppressions match the frames
# of both accesses, and with the default history a busy test often loses the
# earlier one's, which then reports oneTBB's own wait counters.
export TSAN_OPTIONS="ignore_noninstrumented_modules=1 die_after_fork=0 history_size=7 suppressions=$PWD/tests/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
# A whole sample photograph through every stage takes the sanitizer more than
# the default hang timeout.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVEX_SANITIZE=ON -DLUMIVEX_SANITIZER=thread \
      -DLUMIVEX_WERROR=ON -DLUMIVEX_TEST_TIMEOUT=14400
targets=(engine_core_test engine_panel_test tonemapping_cpu_test tonemapping_gpu_test lights_cpu_test lights_gpu_test
         glare_cpu_test glare_gpu_test app_page_test app_window_test d3d11_tests concurrency_test)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
# A kernel with more mmap randomness than the sanitizer's memory layout
# allows fails every program at start ("unexpected memory mapping"); then
# run this script under `setarch -R`.
ctest --test-dir "$build" -j "$jobs" -E NOT_BUILT ${1:+-R "$1"} --output-on-failure
