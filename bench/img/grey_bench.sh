#!/usr/bin/env bash
# A red seal slice on a 2480x3508 greyscale page (quality 85, standard and
# fitted tables), against the same page in colour (4:2:0) through the
# splice: CPU time (user + system, from the kernel's accounting: the machine
# is shared) and peak memory of img, alternating in one run.
#
# usage: bench/img/grey_bench.sh [path/to/img]     (RUNS=15 to change rounds)
# needs: libjpeg-turbo-progs, imagemagick. TESTDATA names the shared test
# data when it is not beside the checkout.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
IMG=$(realpath "${1:-$here/../../build/bin/img}")
CONVERT=${CONVERT:-/usr/bin/convert}
PYTHON=${PYTHON:-/usr/bin/python3}
RUNS=${RUNS:-11}
testdata=$(realpath "${TESTDATA:-$here/../../../shared/testdata}")
source "$here/../timing.sh"

require_tools "$IMG" "$CONVERT" "$PYTHON" cjpeg djpeg
make_work

make_a4_page "$work/source.jpg"
djpeg -ppm "$work/source.jpg" >"$work/page.ppm"
cjpeg -quality 85 -sample 2x2 "$work/page.ppm" >"$work/colour.jpg"
cjpeg -quality 85 -grayscale "$work/page.ppm" >"$work/grey.jpg"
cjpeg -quality 85 -grayscale -optimize "$work/page.ppm" >"$work/grey-optimised.jpg"
"$CONVERT" "$testdata/stamp/seal.png" -resize 420x420 -crop 60x420+180+0 +repage "$work/slice.png"

# "cpu-seconds peak-kB" of one run.
cpu_measure() {
  "$PYTHON" -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.6f %d" % (r.ru_utime + r.ru_stime, r.ru_maxrss))' "$@"
}

X=$((2480 - 60))
Y=$(((3508 - 420) / 2))
pages=(colour grey grey-optimised)
for p in "${pages[@]}"; do : >"$work/$p.txt"; done
for ((i = 0; i < RUNS; i++)); do
  for p in "${pages[@]}"; do
    cpu_measure "$IMG" "$work/$p.jpg" -compose over "$work/slice.png" -geometry "60x420+$X+$Y" -composite \
      "$work/out-$p.jpg" >>"$work/$p.txt"
  done
done

c_s=$(median_seconds "$work/colour.txt")
c_kb=$(peak_kb "$work/colour.txt")
echo "one page, median of $RUNS alternating runs; against the page in colour:"
printf "  %-16s %9s %9s %8s %8s\n" page "cpu ms" "peak MB" time memory
for p in "${pages[@]}"; do
  awk -v p="$p" -v s="$(median_seconds "$work/$p.txt")" -v cs="$c_s" -v kb="$(peak_kb "$work/$p.txt")" -v ckb="$c_kb" 'BEGIN {
    printf "  %-16s %9.1f %9.1f %7.2fx %7.2fx\n", p, s * 1000, kb / 1024, s / cs, kb / ckb
  }'
done
echo "  (target for the grey pages: time and memory <= 1.30x)"
