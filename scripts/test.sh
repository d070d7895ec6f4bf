#!/usr/bin/env bash
# Installs the dependencies, builds everything with sanitizers and runs every
# test headless on Mesa's CPU Vulkan device with the validation layer on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${LUMIVEX_TEST_BUILD_DIR:-build-test}
# Test programs are also run at build time to list their tests; they need the
# same headless environment then.
export QT_QPA_PLATFORM=offscreen
export LUMIVEX_VALIDATION=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVEX_SANITIZE=ON -DLUMIVEX_WERROR=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
