#!/usr/bin/env bash
# What signing costs: a 200-page PDF (Ghostscript, text on every page)
# stamped by norvel-stamp, stamped and signed in the same run (an ECDSA
# P-256 key and certificate from a PKCS#12 file), and an already stamped copy
# signed alone. Prints medians of RUNS rounds, the signing's own cost and
# the ratio stamped-and-signed / stamped (target: at most 1.5, and signing
# within 50 ms plus one pass over the file's bytes).
#
# usage: bench/stamp/sign_bench.sh [build/bin]      (RUNS=5 to change rounds)
# needs: ghostscript, openssl, qpdf, pdfsig (tools/deps.sh installs them);
# TESTDATA names the shared test data when it is not beside the checkout.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/bin}")
STAMP=$bin/norvel-stamp
RUNS=${RUNS:-5}
PDF_PAGES=${PDF_PAGES:-200}
testdata=$(realpath "${TESTDATA:-$here/../../../shared/testdata}")
seal=$testdata/stamp/seal.png
CONVERT=true
source "$here/../timing.sh"

require_tools "$STAMP" gs openssl qpdf pdfsig
make_work

cat >"$work/doc.ps" <<PS
%!PS
/Helvetica findfont 11 scalefont setfont
1 1 $PDF_PAGES { /n exch def
  0 1 40 { /l exch def 60 780 l 18 mul sub moveto (Clause ) show n 4 string cvs show (.) show
    l 3 string cvs show ( The parties agree to the terms set out in this agreement.) show } for
  showpage } for
PS
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$work/doc.pdf" "$work/doc.ps"

# The signer: a key and a self-signed certificate in a PKCS#12 file.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=Bench Signer/O=Bench" \
  -days 30 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass:bench -out "$work/signer.p12"
rm -f "$work/key.pem"
export NORVEL_SIGN_PASSWORD=bench

"$STAMP" --seal "$seal" --group 10 "$work/doc.pdf" -o "$work/stamped-once.pdf"
: >"$work/stamp.txt"; : >"$work/both.txt"; : >"$work/alone.txt"
for ((r = 0; r < RUNS; r++)); do
  rm -f "$work/stamped.pdf" "$work/signed.pdf" "$work/alone.pdf"
  measure "$STAMP" --seal "$seal" --group 10 "$work/doc.pdf" -o "$work/stamped.pdf" >>"$work/stamp.txt"
  measure "$STAMP" --seal "$seal" --group 10 --sign "$work/signer.p12" "$work/doc.pdf" -o "$work/signed.pdf" \
    >>"$work/both.txt"
  measure "$STAMP" --sign "$work/signer.p12" "$work/stamped-once.pdf" -o "$work/alone.pdf" >>"$work/alone.txt"
done
qpdf --check "$work/signed.pdf" >/dev/null
pdfsig "$work/signed.pdf" | grep -q "Signature is Valid" || { echo "the signed output does not verify" >&2; exit 1; }

st=$(median_seconds "$work/stamp.txt")
bo=$(median_seconds "$work/both.txt")
al=$(median_seconds "$work/alone.txt")
mb=$(stat -c %s "$work/signed.pdf")

echo "median of $RUNS rounds on $(nproc) cores; the document is $((mb / 1024)) KiB"
awk -v st="$st" -v bo="$bo" -v al="$al" -v np="$PDF_PAGES" 'BEGIN {
  printf "%-46s %9s\n", "", "seconds"
  printf "%-46s %9.3f\n", "norvel-stamp, " np "-page PDF, stamp only", st
  printf "%-46s %9.3f\n", "norvel-stamp, same, stamped and signed", bo
  printf "%-46s %9.3f\n", "norvel-stamp, stamped copy signed alone", al
  printf "cost of signing in the stamping run %7.1f ms\n", (bo - st) * 1000
  printf "stamped and signed / stamped only   %5.2fx  (target <= 1.5)\n", bo / st
}'
