#!/usr/bin/env bash
# Builds the readers' libFuzzer targets with clang (address and undefined
# sanitizers) into build-fuzz/ and runs each for SECONDS (default 600), side
# by side, over a seed corpus made from the repository's own copy of the
# image corpora, the test files, the inputs kept before and, when CORPUS_DIR
# names one, a further folder of image files. Not part of CI.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    targets: bmp tga dds header_checks radiance
# A target that finds something starts again until its time is up; each
# finding lands in build-fuzz/findings/TARGET/. Keep those that still fail
# after a fix in tests/platform/imaging/fuzz-regressions/TARGET/, which the
# ordinary tests replay.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(bmp tga dds header_checks radiance)
corpus=${CORPUS_DIR:-}
build=build-fuzz
jobs=${LUMIVEX_FUZZ_JOBS:-4}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVEX_FUZZ=ON -DLUMIVEX_BUILD_BENCH=OFF \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
      ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$CMAKE_C_COMPILER_LAUNCHER}
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# The file types each target's seeds are taken from.
types_of() {
  case "$1" in
    bmp) echo bmp ;;
    tga) echo tga ;;
    dds) echo dds ;;
    radiance) echo hdr rgbe pic xyze ;;
    header_checks) echo bmp tga png jpg jpeg tif tiff ;;
  esac
}

seed() {
  local target=$1 seeds=$build/seeds/$1
  rm -rf "$seeds"
  mkdir -p "$seeds"
  local folders=(tests/platform/imaging/corpus tests/platform/imaging/valid tests/platform/imaging/hostile)
  [ -n "$corpus" ] && [ -d "$corpus" ] && folders+=("$corpus")
  for type in $(types_of "$target"); do
    find "${folders[@]}" -type f -iname "*.$type" -exec cp -t "$seeds" {} + 2>/dev/null || true
  done
  cp tests/platform/imaging/fuzz-regressions/"$target"/* "$seeds" 2>/dev/null || true
}

# Runs one target until its time is up, starting again after each finding;
# prints the executions of every run and the findings.
campaign() {
  local target=$1 end=$(($(date +%s) + seconds)) log=$build/logs/$1.log
  local work=$build/corpus/$1 findings=$build/findings/$1/
  mkdir -p "$work" "$findings" "$build/logs"
  : > "$log"
  local execs=0 runs=0
  while :; do
    local left=$((end - $(date +%s)))
    [ "$left" -gt 0 ] || break
    runs=$((runs + 1))
    # A read that takes seconds is a spin to report; images are bounded by
    # the entry itself.
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/bin/fuzz_$target" -max_total_time="$left" -timeout=10 -rss_limit_mb=3072 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$findings" "$work" "$build/seeds/$target" > "$log.run" 2>&1 || true
    local ran
    ran=$(grep -a 'stat::number_of_executed_units' "$log.run" | tail -1 | awk '{print $2}')
    execs=$((execs + ${ran:-0}))
    { cat "$log.run"; echo "== run $runs: ${ran:-0} inputs"; } >> "$log"
    [ -n "$ran" ] || sleep 1
  done
  echo "$target: $execs inputs in $runs runs, $(find "$findings" -type f | wc -l) findings ($findings)"
}

mkdir -p "$build/logs"
for target in "${targets[@]}"; do seed "$target"; done
for target in "${targets[@]}"; do campaign "$target" > "$build/logs/$target.summary" & done
wait
for target in "${targets[@]}"; do cat "$build/logs/$target.summary"; done
