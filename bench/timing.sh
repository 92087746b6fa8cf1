# Timing helpers that the benchmark scripts source (bash, awk, GNU time).
# They use $work, the scratch folder make_work makes, and $CONVERT and
# $testdata for the test page.

# The programs and test data of a norvel-stamp benchmark in bench/stamp
# (`here`, its folder), given the build's bin folder or nothing: sets bin,
# STAMP, testdata (TESTDATA names it when it is not beside the checkout)
# and seal, the shipped seal.
stamp_bench_paths() {
  bin=$(realpath "${1:-$here/../../build/bin}")
  STAMP=$bin/norvel-stamp
  testdata=$(realpath "${TESTDATA:-$here/../../../shared/testdata}")
  seal=$testdata/stamp/seal.png
}

# Fails the script unless every tool (a path or a command name) is there.
require_tools() {
  local tool
  for tool in "$@" /usr/bin/time awk; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
  done
}

# A scratch folder in $work, removed when the script ends.
make_work() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# Seconds the command takes, its output dropped.
elapsed() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }'
}

# "seconds peak-kB cpu-seconds" of one run of the command (processor time
# with its child processes: steadier than the wall clock on a busy machine).
measure() {
  local seconds
  seconds=$(elapsed /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@")
  echo "$seconds $(awk '{ printf "%d %.2f", $1, $2 + $3 }' "$work/rss")"
}

# Over a file of measure lines: the median seconds, the largest peak and the
# median processor seconds.
median_field() { cut -d' ' -f"$1" "$2" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
median_seconds() { median_field 1 "$1"; }
median_cpu() { median_field 3 "$1"; }
peak_kb() { cut -d' ' -f2 "$1" | sort -n | tail -1; }

# A scanned-looking A4 page at 300 dpi: 2480x3508, quality 85, 4:2:0.
make_a4_page() {
  "$CONVERT" "$testdata/stamp/page1.jpg" -resize '2480x3508!' -quality 85 -sampling-factor 2x2 "$1"
}

# $1 copies of that page in the folder $2, named p001.jpg, p002.jpg, ...;
# the array `pages` names them in order.
make_a4_pages() {
  local i
  mkdir -p "$2"
  make_a4_page "$work/a4-page.jpg"
  for ((i = 1; i <= $1; i++)); do cp "$work/a4-page.jpg" "$2/$(printf 'p%03d' "$i").jpg"; done
  pages=("$2"/*.jpg)
}

# A PDF of $1 A4 pages (Ghostscript), 41 lines of text on every page, at $2.
make_text_pdf() {
  cat >"$work/text.ps" <<PS
%!PS
/Helvetica findfont 11 scalefont setfont
1 1 $1 { /n exch def
  0 1 40 { /l exch def 60 780 l 18 mul sub moveto (Clause ) show n 4 string cvs show (.) show
    l 3 string cvs show ( The parties agree to the terms set out in this agreement.) show } for
  showpage } for
PS
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$2" "$work/text.ps"
}
