#!/usr/bin/env bash
# Writes the seed corpus of pdf_stamp_fuzzer into the folder given (the
# committed one is fuzz/corpus/pdf_stamp): small PDFs of each kind the
# stamp meets — plain, object streams, linearized, encrypted, signed, pages
# inheriting their boxes and rotated, and a few damaged ones. Needs qpdf.
#   fuzz/make_pdf_seeds.sh fuzz/corpus/pdf_stamp
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Written by hand without a cross-reference table; qpdf rebuilds it.
page() { # extra keys
  echo "<< /Type /Page /Parent 2 0 R $1 /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>"
}
cat >"$work/raw.pdf" <<RAW
%PDF-1.4
1 0 obj
<< /Type /Catalog /Pages 2 0 R >>
endobj
2 0 obj
<< /Type /Pages /Kids [3 0 R 4 0 R 7 0 R] /Count 3 /MediaBox [0 0 300 400] >>
endobj
3 0 obj
$(page "")
endobj
4 0 obj
$(page "/Rotate 90 /CropBox [10 10 290 390]")
endobj
7 0 obj
$(page "/MediaBox [0 0 400 300]")
endobj
5 0 obj
<< /Length 44 >>
stream
q BT /F1 12 Tf 20 200 Td (Page) Tj ET Q Q Q
endstream
endobj
6 0 obj
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>
endobj
trailer
<< /Root 1 0 R /Size 8 >>
%%EOF
RAW
qpdf "$work/raw.pdf" "$out/plain.pdf" || [ $? -eq 3 ]
qpdf --object-streams=generate "$out/plain.pdf" "$out/object_streams.pdf"
qpdf --linearize "$out/plain.pdf" "$out/linearized.pdf"
qpdf --qdf "$out/plain.pdf" "$out/qdf.pdf"
qpdf --allow-weak-crypto --encrypt "" owner 128 --use-aes=n -- "$out/plain.pdf" "$out/rc4_open.pdf"

# A signature field holding a value, as signing tools leave it (its bytes
# are no real signature: the stamp never checks one).
sign() {
  python3 - "$1" "$2" <<'PY'
import re, sys
src = open(sys.argv[1], 'rb').read()
n = int(re.search(rb'/Size (\d+)', src).group(1))
root = re.search(rb'/Root (\d+) 0 R', src).group(1)
startxref = int(re.findall(rb'startxref\s+(\d+)', src)[-1])
objs = {
    n: b'<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] /Contents <3082> >>',
    n + 1: b'<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /V %d 0 R >>' % n,
    int(root): b'<< /Type /Catalog /Pages 2 0 R /AcroForm << /SigFlags 3 /Fields [%d 0 R] >> >>' % (n + 1),
}
out = bytearray(src)
if not out.endswith(b'\n'):
    out += b'\n'
offsets = {}
for k in sorted(objs):
    offsets[k] = len(out)
    out += b'%d 0 obj\n%s\nendobj\n' % (k, objs[k])
xref = len(out)
out += b'xref\n'
for k in sorted(offsets):
    out += b'%d 1\n%010d 00000 n\r\n' % (k, offsets[k])
out += b'trailer\n<< /Size %d /Root %s 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n' % (n + 2, root, startxref, xref)
open(sys.argv[2], 'wb').write(out)
PY
}
sign "$out/plain.pdf" "$out/signed.pdf"

# Damage: the table's last offset off by three; an array nested too deep;
# a cut-off file.
python3 - "$out" <<'PY'
import re, sys
d = sys.argv[1]
plain = open(d + '/plain.pdf', 'rb').read()
m = list(re.finditer(rb'(\d{10}) 00000 n', plain))[-1]
moved = plain[:m.start(1)] + b'%010d' % (int(m.group(1)) + 3) + plain[m.end(1):]
open(d + '/damaged_offset.pdf', 'wb').write(moved)
deep = plain.replace(b'/Subtype /Type1', b'/Subtype /Type1 /Deep ' + b'[' * 600 + b']' * 600, 1)
open(d + '/damaged_deep.pdf', 'wb').write(deep)
open(d + '/damaged_cut.pdf', 'wb').write(plain[: len(plain) * 2 // 3])
PY
ls -l "$out"
