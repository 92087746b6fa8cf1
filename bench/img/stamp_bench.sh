#!/usr/bin/env bash
# Stamps a 2480x3508 quality-85 4:2:0 page with a 60x420 RGBA slice, the way
# the window does it, with our img and with ImageMagick's convert given the
# same command line, alternating in one run; jpegtran's lossless -drop of a
# same-sized block on the same page is the floor. Then 50 such pages as one
# batch, at most one img (or convert) per core, as the window's starter caps.
#
# usage: bench/img/stamp_bench.sh [path/to/img]     (RUNS=15 to change rounds)
# needs: imagemagick, libjpeg-turbo-progs. CONVERT names ImageMagick's binary
# (default /usr/bin/convert, so that no wrapper earlier in PATH is timed).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
IMG=$(realpath "${1:-$here/../../build/bin/img}")
CONVERT=${CONVERT:-/usr/bin/convert}
RUNS=${RUNS:-11}
BATCH=${BATCH:-50}
JOBS=${JOBS:-$(nproc)}
testdata=$(realpath "$here/../../../shared/testdata")
source "$here/../timing.sh"

require_tools "$IMG" "$CONVERT" jpegtran xargs
make_work

# A scanned-looking A4 page at 300 dpi and a seal slice with transparency.
make_a4_page "$work/page.jpg"
"$CONVERT" "$testdata/stamp/seal.png" -resize 420x420 -crop 60x420+180+0 +repage "$work/slice.png"
"$CONVERT" "$work/slice.png" -background white -flatten -quality 85 -sampling-factor 2x2 "$work/slice.jpg"

# The window's offsets: right edge, position 50.
X=$((2480 - 60))
Y=$(((3508 - 420) / 2))
stamp_args=("$work/page.jpg" -compose over "$work/slice.png" -geometry "60x420+$X+$Y" -composite)
# jpegtran drops only at iMCU boundaries: the same-sized block, aligned.
drop_args=(-drop "+$((X / 16 * 16))+$((Y / 16 * 16))" "$work/slice.jpg" -outfile "$work/drop.jpg" "$work/page.jpg")

: >"$work/img.txt"; : >"$work/convert.txt"; : >"$work/jpegtran.txt"
for ((i = 0; i < RUNS; i++)); do
  measure "$IMG" "${stamp_args[@]}" "$work/out-img.jpg" >>"$work/img.txt"
  measure "$CONVERT" "${stamp_args[@]}" "$work/out-convert.jpg" >>"$work/convert.txt"
  measure jpegtran "${drop_args[@]}" >>"$work/jpegtran.txt"
done

img_s=$(median_seconds "$work/img.txt")
cv_s=$(median_seconds "$work/convert.txt")
jt_s=$(median_seconds "$work/jpegtran.txt")
img_kb=$(peak_kb "$work/img.txt")
cv_kb=$(peak_kb "$work/convert.txt")
jt_kb=$(peak_kb "$work/jpegtran.txt")

echo "one page, median of $RUNS alternating runs:"
awk -v i="$img_s" -v c="$cv_s" -v j="$jt_s" -v im="$img_kb" -v cm="$cv_kb" -v jm="$jt_kb" 'BEGIN {
  printf "  %-16s %8.1f ms  %7.1f MB peak\n", "img", i * 1000, im / 1024
  printf "  %-16s %8.1f ms  %7.1f MB peak\n", "convert", c * 1000, cm / 1024
  printf "  %-16s %8.1f ms  %7.1f MB peak\n", "jpegtran -drop", j * 1000, jm / 1024
}'
awk -v i="$img_s" -v c="$cv_s" -v j="$jt_s" -v im="$img_kb" -v cm="$cv_kb" 'BEGIN {
  printf "  convert / img time      %.2fx   (target >= 4)\n", c / i
  printf "  img / jpegtran time     %.2fx   (target <= 1.2)\n", i / j
  printf "  img / convert memory    %.2f    (target <= 0.33)\n", im / cm
}'

# Batch: every page through the capped starter, JOBS at a time.
batch() {
  seq 1 "$BATCH" | xargs -P "$JOBS" -I{} "$1" "${stamp_args[@]}" "$work/batch-{}.jpg"
}
img_batch=$(printf "%.2f" "$(elapsed batch "$IMG")")
cv_batch=$(printf "%.2f" "$(elapsed batch "$CONVERT")")
echo "batch of $BATCH pages, $JOBS at a time:"
echo "  img      ${img_batch} s"
echo "  convert  ${cv_batch} s"
awk -v i="$img_batch" -v c="$cv_batch" 'BEGIN { printf "  convert / img           %.2fx\n", c / i }'
