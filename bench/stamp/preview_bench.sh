#!/usr/bin/env bash
# What --preview adds to a norvel-stamp run, in one run of this script:
#  - PAGES A4 pages at 300 dpi (2480x3508, quality 85, 4:2:0), stamped with
#    the shipped seal, without and with --preview;
#  - a PDF_PAGES-page PDF (Ghostscript, text on every page), likewise.
# Prints medians of RUNS rounds (wall time, and processor time with the
# child processes that draw a PDF's strips: steadier on a busy machine), the
# peak memory, and with / without.
#
# usage: bench/stamp/preview_bench.sh [build/bin]   (RUNS=5 PAGES=50 PDF_PAGES=400 to change)
# needs: imagemagick, ghostscript (tools/deps.sh installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/bin}")
STAMP=$bin/norvel-stamp
CONVERT=${CONVERT:-/usr/bin/convert}
RUNS=${RUNS:-3}
PAGES=${PAGES:-50}
PDF_PAGES=${PDF_PAGES:-400}
testdata=$(realpath "$here/../../../shared/testdata")
seal=$testdata/stamp/seal.png
source "$here/../timing.sh"

require_tools "$STAMP" "$CONVERT" gs
make_work

# "seconds peak-kB cpu-seconds" of one run of the command.
measure() {
  local seconds
  seconds=$(elapsed /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@")
  echo "$seconds $(awk '{ printf "%d %.2f", $1, $2 + $3 }' "$work/rss")"
}
median_cpu() { cut -d' ' -f3 "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

mkdir -p "$work/pages"
make_a4_page "$work/page.jpg"
for ((i = 1; i <= PAGES; i++)); do cp "$work/page.jpg" "$work/pages/$(printf 'p%03d' "$i").jpg"; done
pages=("$work"/pages/*.jpg)

cat >"$work/doc.ps" <<PS
%!PS
/Helvetica findfont 11 scalefont setfont
1 1 $PDF_PAGES { /n exch def
  0 1 40 { /l exch def 60 780 l 18 mul sub moveto (Clause ) show n 4 string cvs show (.) show
    l 3 string cvs show ( The parties agree to the terms set out in this agreement.) show } for
  showpage } for
PS
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$work/doc.pdf" "$work/doc.ps"

for f in pics pics-preview pdf pdf-preview; do : >"$work/$f.txt"; done
for ((r = 0; r < RUNS; r++)); do
  rm -rf "$work/out" "$work/sheet.png" "$work/stamped.pdf"
  measure "$STAMP" --seal "$seal" --no-trim "${pages[@]}" -o "$work/out" >>"$work/pics.txt"
  rm -rf "$work/out"
  measure "$STAMP" --seal "$seal" --no-trim "${pages[@]}" -o "$work/out" --preview "$work/sheet.png" \
    >>"$work/pics-preview.txt"
  rm -f "$work/sheet.png"
  measure "$STAMP" --seal "$seal" --group 10 "$work/doc.pdf" -o "$work/stamped.pdf" >>"$work/pdf.txt"
  rm -f "$work/stamped.pdf"
  measure "$STAMP" --seal "$seal" --group 10 "$work/doc.pdf" -o "$work/stamped.pdf" --preview "$work/sheet.png" \
    >>"$work/pdf-preview.txt"
done

echo "median of $RUNS rounds on $(nproc) cores"
awk -v a="$(median_seconds "$work/pics.txt")" -v b="$(median_seconds "$work/pics-preview.txt")" \
    -v c="$(median_seconds "$work/pdf.txt")" -v d="$(median_seconds "$work/pdf-preview.txt")" \
    -v ac="$(median_cpu "$work/pics.txt")" -v bc="$(median_cpu "$work/pics-preview.txt")" \
    -v cc="$(median_cpu "$work/pdf.txt")" -v dc="$(median_cpu "$work/pdf-preview.txt")" \
    -v ak="$(peak_kb "$work/pics.txt")" -v bk="$(peak_kb "$work/pics-preview.txt")" \
    -v ck="$(peak_kb "$work/pdf.txt")" -v dk="$(peak_kb "$work/pdf-preview.txt")" \
    -v n="$PAGES" -v np="$PDF_PAGES" 'BEGIN {
  printf "%-44s %9s %9s %10s\n", "", "seconds", "cpu s", "peak MB"
  printf "%-44s %9.2f %9.2f %10.1f\n", "norvel-stamp, " n " JPEG pages", a, ac, ak / 1024
  printf "%-44s %9.2f %9.2f %10.1f\n", "norvel-stamp, " n " JPEG pages, --preview", b, bc, bk / 1024
  printf "%-44s %9.2f %9.2f %10.1f\n", "norvel-stamp, " np "-page PDF", c, cc, ck / 1024
  printf "%-44s %9.2f %9.2f %10.1f\n", "norvel-stamp, " np "-page PDF, --preview", d, dc, dk / 1024
  printf "pictures: with / without preview  %5.2fx  cpu %5.2fx  (target <= 1.5)\n", b / a, bc / ac
  printf "PDF: with / without preview       %5.2fx  cpu %5.2fx  (target <= 1.5)\n", d / c, dc / cc
}'
