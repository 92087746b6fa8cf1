#!/usr/bin/env bash
# norvel-stamp against the ways it replaces, in one run:
#  - 50 A4 pages at 300 dpi (2480x3508, quality 85, 4:2:0) stamped with the
#    shipped seal, by norvel-stamp (one process, a thread per core), by the
#    window's way (img crop, then one img composite per page, two at a
#    time) and by ImageMagick's convert given the same composite lines;
#  - a 200-page PDF (Ghostscript, text on every page) stamped by
#    norvel-stamp, against a plain `qpdf in.pdf out.pdf` rewrite as the floor.
# Peak memory is shown for two batch sizes, to show it does not grow with the
# page count. Prints medians of RUNS rounds and the ratios.
#
# usage: bench/stamp/stamp_bench.sh [build/bin]      (RUNS=5 to change rounds)
# needs: imagemagick, qpdf, ghostscript (tools/deps.sh installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../timing.sh"
stamp_bench_paths "${1:-}"
IMG=$bin/img
CONVERT=${CONVERT:-/usr/bin/convert}
RUNS=${RUNS:-3}
PAGES=${PAGES:-50}
PDF_PAGES=${PDF_PAGES:-200}

require_tools "$STAMP" "$IMG" "$CONVERT" qpdf gs xargs
make_work

# The pages: one scanned-looking A4 page at 300 dpi, copied under 50 names.
make_a4_pages "$PAGES" "$work/pages"

# The window's way, as a script: crop once, then one composite per page.
cat >"$work/window.sh" <<'SCRIPT'
#!/usr/bin/env bash
set -euo pipefail
tool=$1 img=$2 seal=$3 out=$4; shift 4
rm -rf "$out"; mkdir -p "$out/slices"
n=$#
"$img" "$seal" -crop "$(awk -v n="$n" 'BEGIN { printf "%.15g", 400 / n }')x400" "$out/slices/test.png"
slices=("$out"/slices/test-*.png)
# Slice widths as the crop cuts them (the window measures them from headers).
k=0
for page in "$@"; do
  w=$(awk -v k="$k" -v n="$n" 'BEGIN { t = 400 / n; print int((k + 1) * t + 0.5) - int(k * t + 0.5) }')
  x=$((2480 - w)); y=$(((3508 - 400) / 2))
  printf '%s\0%s\0%s\0%s\0' "$page" "${slices[$k]}" "${w}x400+$x+$y" "$out/$(basename "$page")"
  k=$((k + 1))
done | xargs -0 -n4 -P2 sh -c '"$0" "$1" -compose over "$2" -geometry "$3" -composite "$4"' "$tool"
SCRIPT
chmod +x "$work/window.sh"

: >"$work/stamp.txt"; : >"$work/img.txt"; : >"$work/convert.txt"; : >"$work/stamp10.txt"
for ((r = 0; r < RUNS; r++)); do
  rm -rf "$work/out-stamp" "$work/out-10"
  measure "$STAMP" --seal "$seal" --no-trim "${pages[@]}" -o "$work/out-stamp" >>"$work/stamp.txt"
  measure "$STAMP" --seal "$seal" --no-trim "${pages[@]:0:10}" -o "$work/out-10" >>"$work/stamp10.txt"
  measure "$work/window.sh" "$IMG" "$IMG" "$seal" "$work/out-img" "${pages[@]}" >>"$work/img.txt"
  measure "$work/window.sh" "$CONVERT" "$IMG" "$seal" "$work/out-convert" "${pages[@]}" >>"$work/convert.txt"
done
# Same pages as the window writes, byte for byte.
for page in "${pages[@]}"; do
  cmp -s "$work/out-stamp/$(basename "$page")" "$work/out-img/$(basename "$page")" ||
    { echo "differs from the window's way: $(basename "$page")" >&2; exit 1; }
done

st=$(median_seconds "$work/stamp.txt")
im=$(median_seconds "$work/img.txt")
cv=$(median_seconds "$work/convert.txt")
st_kb=$(peak_kb "$work/stamp.txt")
st10_kb=$(peak_kb "$work/stamp10.txt")

# A 200-page PDF with text on every page.
make_text_pdf "$PDF_PAGES" "$work/doc.pdf"
: >"$work/pdf.txt"; : >"$work/qpdf.txt"
for ((r = 0; r < RUNS; r++)); do
  rm -f "$work/stamped.pdf"
  measure "$STAMP" --seal "$seal" --group 10 "$work/doc.pdf" -o "$work/stamped.pdf" >>"$work/pdf.txt"
  measure qpdf "$work/doc.pdf" "$work/rewritten.pdf" >>"$work/qpdf.txt"
done
qpdf --check "$work/stamped.pdf" >/dev/null
pd=$(median_seconds "$work/pdf.txt")
qp=$(median_seconds "$work/qpdf.txt")
pd_kb=$(peak_kb "$work/pdf.txt")
qp_kb=$(peak_kb "$work/qpdf.txt")

echo "median of $RUNS rounds on $(nproc) cores"
awk -v st="$st" -v im="$im" -v cv="$cv" -v pd="$pd" -v qp="$qp" -v stk="$st_kb" -v st10="$st10_kb" \
    -v pdk="$pd_kb" -v qpk="$qp_kb" -v n="$PAGES" -v np="$PDF_PAGES" 'BEGIN {
  printf "%-44s %9s %10s\n", "", "seconds", "peak MB"
  printf "%-44s %9.2f %10.1f\n", "norvel-stamp, " n " JPEG pages", st, stk / 1024
  printf "%-44s %9s %10.1f\n", "norvel-stamp, 10 JPEG pages", "", st10 / 1024
  printf "%-44s %9.2f %10s\n", "window way: img crop + " n " img, 2 at a time", im, "-"
  printf "%-44s %9.2f %10s\n", "convert, " n " pages, 2 at a time", cv, "-"
  printf "%-44s %9.2f %10.1f\n", "norvel-stamp, " np "-page PDF", pd, pdk / 1024
  printf "%-44s %9.2f %10.1f\n", "qpdf in.pdf out.pdf (floor)", qp, qpk / 1024
  printf "img processes / norvel-stamp      %5.2fx  (window way; its cost per page: batch_bench)\n", im / st
  printf "convert / norvel-stamp            %5.2fx\n", cv / st
  printf "norvel-stamp PDF / qpdf rewrite   %5.2fx  (target <= 2)\n", pd / qp
  printf "peak memory 50 pages / 10 pages   %5.2fx  (flat: about 1)\n", stk / st10
}'
