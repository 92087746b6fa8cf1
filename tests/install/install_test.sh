#!/usr/bin/env bash
# install_test.sh BUILD_DIR TESTDATA VERSION
# Installs BUILD_DIR into a temporary prefix, then checks from an unrelated
# folder that each installed program answers and does a small job.
set -euo pipefail
build=$1 testdata=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

mkdir "$work/elsewhere"
cd "$work/elsewhere"

for program in norvel-seal img pngview norvel-stamp norvel-stamp-gui; do
  [ -x "$build/bin/$program" ] || continue
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
  out=$("$prefix/bin/$program" --version) || fail "$program --version exits non-zero"
  [[ $out == *"$version"* ]] || fail "$program --version says '$out', not $version"
  "$prefix/bin/$program" --help | grep -qi usage || fail "$program --help shows no usage"
  if [ "$program" != norvel-seal ] || [ -f "$build/packaging/man/$program.1.gz" ]; then
    [ -f "$prefix/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
  fi
done

# Data the desktop needs.
[ -f "$prefix/share/norvel-seal/nor.vel" ] || fail "skin not installed"
[ -f "$prefix/share/applications/norvel-seal.desktop" ] || fail "desktop entry not installed"
for size in 16 22 24 32 48 64 128 256; do
  [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/norvel-seal.png" ] || fail "no ${size}px icon"
done
if [ -x "$build/bin/norvel-stamp-gui" ]; then
  [ -f "$prefix/share/applications/norvel-stamp-gui.desktop" ] || fail "no desktop entry for norvel-stamp-gui"
  for size in 16 22 24 32 48 64 128 256; do
    [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/norvel-stamp-gui.png" ] \
      || fail "no ${size}px icon for norvel-stamp-gui"
  done
fi
[ -f "$prefix/share/doc/norvel-seal/copyright" ] || fail "no copyright file"
if command -v desktop-file-validate >/dev/null; then
  for entry in "$prefix"/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$entry does not validate"
  done
fi

# The window starts from here with the installed skin: it runs until it is
# stopped and never says that the skin is missing.
[ ! -e nor.vel ] || fail "test folder unexpectedly holds a skin"
set +e
NORVEL_DRIVE_D=$work timeout 3 "$prefix/bin/norvel-seal" 2>"$work/window.err"
status=$?
set -e
[ $status -eq 124 ] || { cat "$work/window.err" >&2; fail "the window ended by itself with status $status"; }
! grep -q "skin" "$work/window.err" || { cat "$work/window.err" >&2; fail "the installed skin was not found"; }

# img cuts the seal and stamps a page from here.
seal=$testdata/stamp/seal.png
page=$(ls "$testdata"/stamp/*.jpg | head -n 1)
mkdir out
"$prefix/bin/img" "$seal" -crop 200x400 out/test.png
[ -f out/test-0.png ] || fail "img crop wrote no tile"
"$prefix/bin/img" "$page" -compose over out/test-0.png -geometry 200x400+1040+600 -composite out/1.jpg
[ -s out/1.jpg ] || fail "img composite wrote nothing"

if [ -x "$prefix/bin/norvel-stamp" ]; then
  "$prefix/bin/norvel-stamp" --seal "$seal" "$testdata/stamp/page1.jpg" "$testdata/stamp/page2.jpg" \
    -o stamped || fail "norvel-stamp failed"
  [ -s stamped/page1.jpg ] && [ -s stamped/page2.jpg ] || fail "norvel-stamp wrote no pages"
  # A PDF with a preview sheet needs the renderer module from lib/norvel-seal.
  if command -v gs >/dev/null; then
    gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=two.pdf \
      -c "/Helvetica findfont 24 scalefont setfont 72 720 moveto (One) show showpage 72 720 moveto (Two) show showpage"
    "$prefix/bin/norvel-stamp" --seal "$seal" two.pdf -o two-sealed.pdf --preview sheet.png \
      || fail "norvel-stamp could not stamp a PDF with a preview from the installed tree"
    [ -s two-sealed.pdf ] && [ -s sheet.png ] || fail "norvel-stamp wrote no PDF or no sheet"
  fi
fi

echo "installed tree works"
