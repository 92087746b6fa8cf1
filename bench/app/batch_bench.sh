#!/usr/bin/env bash
# The window's stamping batch against norvel-stamp on the page the other
# benchmarks stamp: a scanned-looking A4 page at 300 dpi (make_a4_page),
# copied PAGES times, through batch_bench (the window headless, with and
# without its preview, its img command lines started directly, and
# norvel-stamp), ROUNDS alternating rounds.
#
# usage: bench/app/batch_bench.sh [build/bin]      (PAGES=50 ROUNDS=3)
# needs: imagemagick.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/bin}")
CONVERT=${CONVERT:-/usr/bin/convert}
PAGES=${PAGES:-50}
ROUNDS=${ROUNDS:-3}
testdata=$(realpath "$here/../../../shared/testdata")
source "$here/../timing.sh"

require_tools "$bin/batch_bench" "$bin/img" "$bin/norvel-stamp" "$CONVERT"
make_work
make_a4_page "$work/page.jpg"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bin/batch_bench" "$PAGES" "$ROUNDS" "$work/page.jpg"
