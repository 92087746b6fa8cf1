#!/usr/bin/env bash
# What signing costs: a 200-page PDF (Ghostscript, text on every page)
# stamped by norvel-stamp, stamped and signed in the same run (an ECDSA
# P-256 key and certificate from a PKCS#12 file), and an already stamped copy
# signed alone. Prints medians of RUNS rounds, the signing's own cost and
# the ratio stamped-and-signed / stamped (target: at most 1.5, and signing
# within 50 ms plus one pass over the file's bytes). The same for a document
# of SCANNED (default 30) A4 pages scanned at 300 dpi, each its own JPEG,
# where the bytes dominate; `sha256sum` of it is shown as one pass over them.
#
# usage: bench/stamp/sign_bench.sh [build/bin]      (RUNS=5 to change rounds)
# needs: ghostscript, openssl, qpdf, pdfsig (tools/deps.sh installs them);
# TESTDATA names the shared test data when it is not beside the checkout.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../timing.sh"
stamp_bench_paths "${1:-}"
RUNS=${RUNS:-5}
PDF_PAGES=${PDF_PAGES:-200}
SCANNED=${SCANNED:-30}
CONVERT=${CONVERT:-/usr/bin/convert}

require_tools "$STAMP" gs openssl qpdf pdfsig "$CONVERT" sha256sum
make_work

make_text_pdf "$PDF_PAGES" "$work/doc.pdf"

# The signer: a key and a self-signed certificate in a PKCS#12 file.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=Bench Signer/O=Bench" \
  -days 30 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass:bench -out "$work/signer.p12"
rm -f "$work/key.pem"
export NORVEL_SIGN_PASSWORD=bench

# The scanned document: distinct pages (a mark of its own on each), so that
# no writer shares their images.
make_a4_page "$work/page.jpg"
viewjpeg=$(find /usr/share/ghostscript -name viewjpeg.ps | head -1)
pages=""
for ((i = 1; i <= SCANNED; i++)); do
  "$CONVERT" "$work/page.jpg" -fill "rgb($((i % 256)),0,0)" -draw "rectangle 0,0 $((i * 20)),40" -quality 85 "$work/s$i.jpg"
  pages="$pages ($work/s$i.jpg) viewJPEG showpage"
done
gs -q -dNOSAFER -dBATCH -sDEVICE=pdfwrite -dPassThroughJPEGImages=true -o "$work/scanned.pdf" "$viewjpeg" -c "$pages"

# One document: prints its line of figures.
bench_document() {
  local name=$1 doc=$2
  rm -f "$work/stamped-once.pdf"
  "$STAMP" --seal "$seal" --group 10 "$doc" -o "$work/stamped-once.pdf"
  : >"$work/stamp.txt"; : >"$work/both.txt"; : >"$work/alone.txt"; : >"$work/pass.txt"
  for ((r = 0; r < RUNS; r++)); do
    rm -f "$work/stamped.pdf" "$work/signed.pdf" "$work/alone.pdf"
    measure "$STAMP" --seal "$seal" --group 10 "$doc" -o "$work/stamped.pdf" >>"$work/stamp.txt"
    measure "$STAMP" --seal "$seal" --group 10 --sign "$work/signer.p12" "$doc" -o "$work/signed.pdf" \
      >>"$work/both.txt"
    measure "$STAMP" --sign "$work/signer.p12" "$work/stamped-once.pdf" -o "$work/alone.pdf" >>"$work/alone.txt"
    measure sha256sum "$work/signed.pdf" >>"$work/pass.txt"
  done
  qpdf --check "$work/signed.pdf" >/dev/null
  pdfsig "$work/signed.pdf" | grep -q "Signature is Valid" || { echo "$name: the signed output does not verify" >&2; exit 1; }
  awk -v name="$name" -v kib="$(($(stat -c %s "$work/signed.pdf") / 1024))" \
      -v st="$(median_seconds "$work/stamp.txt")" -v bo="$(median_seconds "$work/both.txt")" \
      -v al="$(median_seconds "$work/alone.txt")" -v pass="$(median_seconds "$work/pass.txt")" 'BEGIN {
    printf "%-24s %8d %7.3f %7.3f %7.3f %7.3f %8.1f %6.2fx\n", name, kib, st, bo, al, pass, (bo - st) * 1000, bo / st
  }'
}

echo "median of $RUNS rounds on $(nproc) cores; seconds unless said"
printf "%-24s %8s %7s %7s %7s %7s %8s %7s\n" "document" "KiB" "stamp" "+sign" "sign" "sha256" "sign ms" "ratio"
bench_document "$PDF_PAGES pages of text" "$work/doc.pdf"
bench_document "$SCANNED scanned pages" "$work/scanned.pdf"
echo "stamp: stamped only; +sign: stamped and signed in one run; sign: a stamped copy signed alone;"
echo "sha256: sha256sum of the signed output, one pass over its bytes; sign ms: +sign minus stamp;"
echo "ratio: +sign / stamp (target <= 1.5; signing within 50 ms plus one pass over the bytes)"
