#!/usr/bin/env bash
# norvel-stamp on a long text PDF against its peers, in one run:
#  - a PDF_PAGES-page (default 2000) text PDF made by Ghostscript, and the
#    same document with object streams (qpdf --object-streams=generate);
#  - each stamped by norvel-stamp with the shipped seal as a riding seal,
#    with --max-slices 10 (200 seals of ten slices) and --max-slices 200
#    (ten seals of 200 thin slices; one slice a page is refused: the seal
#    has fewer pixels across than the document has pages);
#  - a plain `qpdf in.pdf out.pdf` rewrite, the floor;
#  - qpdf_edits_peer (built with the benchmarks): qpdf making only the edits
#    the stamp makes to every page (two content streams, /Contents and
#    /Resources, 10 or 200 slice images), reading no content: the floor for
#    that output;
#  - PyMuPDF (python3-fitz) inserting one shared image at each page's right
#    edge with insert_image, the image's object reused (xref=).
# Rounds alternate between the tools; prints medians of RUNS rounds (wall
# seconds and processor seconds), the peak memory and the wall-clock
# ratios. A peer that is missing is skipped, with a line saying so.
#
# usage: bench/stamp/pdf_peers_bench.sh [build/bin]   (RUNS=5 PDF_PAGES=500 to change)
# needs: ghostscript; qpdf for its column, the object-stream variant and the
# outputs' check; PyMuPDF for its column (PYTHON names the python3
# that has it, default /usr/bin/python3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../timing.sh"
stamp_bench_paths "${1:-}"
RUNS=${RUNS:-3}
PDF_PAGES=${PDF_PAGES:-2000}
PYTHON=${PYTHON:-/usr/bin/python3}

require_tools "$STAMP" gs
make_work

have_qpdf=1
command -v qpdf >/dev/null || { have_qpdf=0; echo "qpdf: skipped (not installed; nor the object-stream variant)"; }
have_edits=1
[[ -x $bin/qpdf_edits_peer ]] || { have_edits=0; echo "qpdf page edits: skipped (no $bin/qpdf_edits_peer)"; }
have_fitz=1
"$PYTHON" -c 'import fitz' 2>/dev/null || { have_fitz=0; echo "PyMuPDF: skipped ($PYTHON has no fitz module)"; }

cat >"$work/fitz_stamp.py" <<'PY'
import sys
import fitz

src, seal, out = sys.argv[1:4]
doc = fitz.open(src)
xref = 0
for page in doc:
    r = page.rect
    # 40 mm wide, like norvel-stamp's default, half of it on the page at
    # its right edge, halfway down.
    w = 40 / 25.4 * 72
    rect = fitz.Rect(r.x1 - w / 2, (r.y1 - w) / 2, r.x1 + w / 2, (r.y1 + w) / 2)
    if xref == 0:
        xref = page.insert_image(rect, filename=seal)
    else:
        page.insert_image(rect, xref=xref)
doc.save(out)
PY

make_text_pdf "$PDF_PAGES" "$work/plain.pdf"
((have_qpdf)) && qpdf --object-streams=generate "$work/plain.pdf" "$work/objstm.pdf"

# One document: prints its lines of figures.
bench_document() {
  local name=$1 doc=$2 f
  for f in stamp stamp10 qpdf fitz edits edits10; do : >"$work/$f.txt"; done
  for ((r = 0; r < RUNS; r++)); do
    rm -f "$work"/out-*.pdf
    measure "$STAMP" --seal "$seal" --max-slices 200 "$doc" -o "$work/out-stamp.pdf" >>"$work/stamp.txt" 2>>"$work/stamp.log"
    measure "$STAMP" --seal "$seal" --max-slices 10 "$doc" -o "$work/out-stamp10.pdf" >>"$work/stamp10.txt" 2>>"$work/stamp.log"
    if ((have_qpdf)); then
      measure qpdf "$doc" "$work/out-qpdf.pdf" >>"$work/qpdf.txt"
    fi
    if ((have_edits)); then
      measure "$bin/qpdf_edits_peer" "$doc" "$work/out-edits.pdf" 200 >>"$work/edits.txt"
      measure "$bin/qpdf_edits_peer" "$doc" "$work/out-edits10.pdf" 10 >>"$work/edits10.txt"
    fi
    if ((have_fitz)); then
      measure "$PYTHON" "$work/fitz_stamp.py" "$doc" "$seal" "$work/out-fitz.pdf" >>"$work/fitz.txt"
    fi
  done
  if ((have_qpdf)); then
    qpdf --check "$work/out-stamp.pdf" >/dev/null
    qpdf --check "$work/out-stamp10.pdf" >/dev/null
  fi
  local st st10 qp fz ed ed10
  ed=$( ((have_edits)) && median_seconds "$work/edits.txt" || echo 0)
  ed10=$( ((have_edits)) && median_seconds "$work/edits10.txt" || echo 0)
  st=$(median_seconds "$work/stamp.txt")
  st10=$(median_seconds "$work/stamp10.txt")
  qp=$( ((have_qpdf)) && median_seconds "$work/qpdf.txt" || echo 0)
  fz=$( ((have_fitz)) && median_seconds "$work/fitz.txt" || echo 0)
  echo "$name ($(($(stat -c %s "$doc") / 1024)) KiB)"
  awk -v ed="$ed" -v ed10="$ed10" -v edc="$( ((have_edits)) && median_cpu "$work/edits.txt" || echo 0)" \
      -v ed10c="$( ((have_edits)) && median_cpu "$work/edits10.txt" || echo 0)" \
      -v st="$st" -v st10="$st10" -v qp="$qp" -v fz="$fz" -v stk="$(peak_kb "$work/stamp.txt")" \
      -v st10k="$(peak_kb "$work/stamp10.txt")" -v qpk="$( ((have_qpdf)) && peak_kb "$work/qpdf.txt" || echo 0)" \
      -v fzk="$( ((have_fitz)) && peak_kb "$work/fitz.txt" || echo 0)" \
      -v stc="$(median_cpu "$work/stamp.txt")" -v st10c="$(median_cpu "$work/stamp10.txt")" \
      -v qpc="$( ((have_qpdf)) && median_cpu "$work/qpdf.txt" || echo 0)" -v fzc="$( ((have_fitz)) && median_cpu "$work/fitz.txt" || echo 0)" 'BEGIN {
    printf "  %-40s %9s %7s %9s\n", "", "seconds", "cpu s", "peak MB"
    printf "  %-40s %9.2f %7.2f %9.1f\n", "norvel-stamp --max-slices 10", st10, st10c, st10k / 1024
    printf "  %-40s %9.2f %7.2f %9.1f\n", "norvel-stamp --max-slices 200", st, stc, stk / 1024
    if (qp > 0) printf "  %-40s %9.2f %7.2f %9.1f\n", "qpdf in.pdf out.pdf (floor)", qp, qpc, qpk / 1024
    if (ed10 > 0) printf "  %-40s %9.2f %7.2f\n", "qpdf, only the page edits, 10 slices", ed10, ed10c
    if (ed > 0) printf "  %-40s %9.2f %7.2f\n", "qpdf, only the page edits, 200 slices", ed, edc
    if (fz > 0) printf "  %-40s %9.2f %7.2f %9.1f\n", "PyMuPDF insert_image, shared image", fz, fzc, fzk / 1024
    if (qp > 0) printf "  norvel-stamp / qpdf      --max-slices 10 %5.2fx  200 %5.2fx  (target <= 1.3)\n", st10 / qp, st / qp
    if (qpc > 0) printf "  norvel-stamp / qpdf, cpu --max-slices 10 %5.2fx  200 %5.2fx\n", st10c / qpc, stc / qpc
    if (ed > 0) printf "  norvel-stamp / qpdf page edits --max-slices 10 %5.2fx  200 %5.2fx\n", st10 / ed10, st / ed
    if (fz > 0) printf "  norvel-stamp / PyMuPDF   --max-slices 10 %5.2fx  200 %5.2fx  (target <= 1)\n", st10 / fz, st / fz
  }'
}

echo "median of $RUNS rounds on $(nproc) cores"
bench_document "$PDF_PAGES pages of text" "$work/plain.pdf"
if ((have_qpdf)); then
  bench_document "$PDF_PAGES pages of text, object streams" "$work/objstm.pdf"
fi
