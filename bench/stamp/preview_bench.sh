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
source "$here/../timing.sh"
stamp_bench_paths "${1:-}"
CONVERT=${CONVERT:-/usr/bin/convert}
RUNS=${RUNS:-3}
PAGES=${PAGES:-50}
PDF_PAGES=${PDF_PAGES:-400}

require_tools "$STAMP" "$CONVERT" gs
make_work

make_a4_pages "$PAGES" "$work/pages"

make_text_pdf "$PDF_PAGES" "$work/doc.pdf"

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
