#!/usr/bin/env bash
# norvel-stamp's documents, each against its peer in the same run:
#  - 30 A4 pages at 300 dpi stamped into one PDF (-o out.pdf, the JPEG data
#    passed through) against the same pages stamped into a folder;
#  - a folder of 20 ten-page PDFs stamped in one run against 20 runs, one
#    per document.
# Prints medians of RUNS rounds and the ratios.
#
# usage: bench/stamp/documents_bench.sh [build/bin]      (RUNS=5 to change rounds)
# needs: imagemagick (to make the page), ghostscript.
# TESTDATA=path names the shared test data when it is elsewhere.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../timing.sh"
stamp_bench_paths "${1:-}"
CONVERT=${CONVERT:-/usr/bin/convert}
RUNS=${RUNS:-3}
PAGES=${PAGES:-30}
DOCS=${DOCS:-20}

require_tools "$STAMP" "$CONVERT" gs
make_work

make_a4_pages "$PAGES" "$work/pages"

make_text_pdf 10 "$work/doc.pdf"
mkdir -p "$work/docs"
for ((i = 1; i <= DOCS; i++)); do cp "$work/doc.pdf" "$work/docs/$(printf 'c%02d' "$i").pdf"; done

: >"$work/pdf.txt"; : >"$work/folder.txt"; : >"$work/one.txt"; : >"$work/each.txt"
for ((r = 0; r < RUNS; r++)); do
  rm -rf "$work/out.pdf" "$work/out" "$work/sealed" "$work/each"
  measure "$STAMP" --seal "$seal" --group 10 --dpi 300 "${pages[@]}" -o "$work/out.pdf" >>"$work/pdf.txt"
  measure "$STAMP" --seal "$seal" --group 10 "${pages[@]}" -o "$work/out" >>"$work/folder.txt"
  measure "$STAMP" --seal "$seal" "$work/docs" -o "$work/sealed/" >>"$work/one.txt"
  mkdir -p "$work/each"
  start=$(date +%s.%N)
  for doc in "$work"/docs/*.pdf; do "$STAMP" --seal "$seal" "$doc" -o "$work/each/$(basename "$doc")"; done
  echo "$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }') 0" >>"$work/each.txt"
done
# Every document of the folder was stamped.
[ "$(ls "$work/sealed" | wc -l)" -eq "$DOCS" ] || { echo "not every document was stamped" >&2; exit 1; }

pdf=$(median_seconds "$work/pdf.txt")
folder=$(median_seconds "$work/folder.txt")
one=$(median_seconds "$work/one.txt")
each=$(median_seconds "$work/each.txt")
echo "median of $RUNS rounds on $(nproc) cores"
awk -v pdf="$pdf" -v folder="$folder" -v one="$one" -v each="$each" -v n="$PAGES" -v d="$DOCS" 'BEGIN {
  printf "%-48s %9s\n", "", "seconds"
  printf "%-48s %9.2f\n", "norvel-stamp, " n " JPEG pages into one PDF", pdf
  printf "%-48s %9.2f\n", "norvel-stamp, " n " JPEG pages into a folder", folder
  printf "%-48s %9.2f\n", "norvel-stamp, a folder of " d " PDFs in one run", one
  printf "%-48s %9.2f\n", "norvel-stamp, " d " runs of one PDF", each
  printf "one PDF / folder                  %5.2fx  (the PDF costs little: about 1)\n", pdf / folder
  printf "%d runs / one run of %d documents %5.2fx\n", d, d, each / one
}'
