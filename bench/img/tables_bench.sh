#!/usr/bin/env bash
# Stamps one 2480x3508 4:2:0 page written four ways from the same pixels:
# with the standard tables (cjpeg), and with tables fitted to the page by
# cjpeg -optimize, Pillow (optimize=True) and ImageMagick; the window's
# 60x420 seal slice at the right edge. Runs alternate in one run; for each
# page it prints the stamped file's growth over the page and the CPU time
# (user + system: the machine is shared, wall time is not steady) and peak
# memory of img against the standard-table page.
#
# usage: bench/img/tables_bench.sh [path/to/img]     (RUNS=15 to change rounds)
# needs: libjpeg-turbo-progs, python3-pil, imagemagick. TESTDATA names the
# shared test data when it is not beside the checkout.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
IMG=$(realpath "${1:-$here/../../build/bin/img}")
CONVERT=${CONVERT:-/usr/bin/convert}
PYTHON=${PYTHON:-/usr/bin/python3}
RUNS=${RUNS:-11}
testdata=$(realpath "${TESTDATA:-$here/../../../shared/testdata}")
source "$here/../timing.sh"

require_tools "$IMG" "$CONVERT" "$PYTHON" cjpeg djpeg
"$PYTHON" -c 'import PIL' 2>/dev/null || { echo "missing: python3-pil" >&2; exit 1; }
make_work

make_a4_page "$work/source.jpg"
djpeg -ppm "$work/source.jpg" >"$work/page.ppm"
cjpeg -quality 85 -sample 2x2 "$work/page.ppm" >"$work/standard.jpg"
cjpeg -quality 85 -sample 2x2 -optimize "$work/page.ppm" >"$work/cjpeg-optimize.jpg"
"$PYTHON" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], quality=85, optimize=True, subsampling=2)' \
  "$work/page.ppm" "$work/pillow.jpg"
"$CONVERT" "$work/page.ppm" -quality 85 -sampling-factor 2x2 "$work/imagemagick.jpg"
"$CONVERT" "$testdata/stamp/seal.png" -resize 420x420 -crop 60x420+180+0 +repage "$work/slice.png"

X=$((2480 - 60))
Y=$(((3508 - 420) / 2))
pages=(standard cjpeg-optimize pillow imagemagick)
for p in "${pages[@]}"; do : >"$work/$p.txt"; done
# "cpu-seconds peak-kB" of one run, from the kernel's accounting of the
# child (GNU time rounds to 10 ms).
cpu_measure() {
  "$PYTHON" -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.6f %d" % (r.ru_utime + r.ru_stime, r.ru_maxrss))' "$@"
}
for ((i = 0; i < RUNS; i++)); do
  for p in "${pages[@]}"; do
    cpu_measure "$IMG" "$work/$p.jpg" -compose over "$work/slice.png" -geometry "60x420+$X+$Y" -composite \
      "$work/out-$p.jpg" >>"$work/$p.txt"
  done
done

std_s=$(median_seconds "$work/standard.txt")
std_kb=$(peak_kb "$work/standard.txt")
echo "one page, median of $RUNS alternating runs; CPU time and memory against the standard-table page:"
printf "  %-16s %10s %10s %8s %9s %8s %8s\n" page "page B" "stamped B" growth "cpu ms" "time" memory
for p in "${pages[@]}"; do
  in=$(stat -c %s "$work/$p.jpg")
  out=$(stat -c %s "$work/out-$p.jpg")
  awk -v p="$p" -v size="$in" -v out="$out" -v s="$(median_seconds "$work/$p.txt")" -v ss="$std_s" \
    -v kb="$(peak_kb "$work/$p.txt")" -v skb="$std_kb" 'BEGIN {
    printf "  %-16s %10d %10d %7.2f%% %9.1f %7.2fx %7.2fx\n", p, size, out, (out - size) * 100 / size, s * 1000, s / ss, kb / skb
  }'
done
echo "  (targets on fitted tables: growth <= 0.5%, time <= 1.00x)"
