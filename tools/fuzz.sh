#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS (default 60) from its seed corpus fuzz/corpus/<target>/, two at a
# time. Inputs that reach new code are kept in build-fuzz/corpus/<target>/
# (the committed seeds are only read); a crash, a sanitizer report, a run
# over 1 s or over 1 GB is written to build-fuzz/findings/ and makes the
# script fail.
#   tools/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(picsize_fuzzer inflate_fuzzer inflate_zlib_fuzzer img_page_fuzzer img_png_fuzzer img_crop_fuzzer
           load_png_fuzzer png_rows_fuzzer pdf_stamp_fuzzer stamp_batch_fuzzer)
fi

./tools/deps.sh
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" >/dev/null

# Memory freed by a run is kept for the next instead of handed back to the
# system: handing it back can stall a run past the 1 s limit on a busy machine.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_release_to_os_interval_ms=-1}
mkdir -p build-fuzz/findings build-fuzz/logs
run() {
  local target=$1 seeds=fuzz/corpus/${1%_fuzzer}
  mkdir -p "build-fuzz/corpus/$target"
  if nice build-fuzz/bin/"$target" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=1024 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target-" \
      "build-fuzz/corpus/$target" "$seeds" >"build-fuzz/logs/$target.log" 2>&1; then
    echo "$target: $(grep -o 'number_of_executed_units: [0-9]*' "build-fuzz/logs/$target.log" | grep -o '[0-9]*') runs, nothing found"
  else
    echo "$target: FINDING, see build-fuzz/logs/$target.log and build-fuzz/findings/"
    tail -n 40 "build-fuzz/logs/$target.log"
    return 1
  fi
}
export -f run
export seconds
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run {}'
