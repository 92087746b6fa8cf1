# Timing helpers that the benchmark scripts source (bash, awk, GNU time).
# They use $work, the scratch folder make_work makes, and $CONVERT and
# $testdata for the test page.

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

# "seconds peak-kB" of one run of the command.
measure() {
  local seconds
  seconds=$(elapsed /usr/bin/time -f %M -o "$work/rss" "$@")
  echo "$seconds $(cat "$work/rss")"
}

# Over a file of measure lines: the median seconds, and the largest peak.
median_seconds() { cut -d' ' -f1 "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak_kb() { cut -d' ' -f2 "$1" | sort -n | tail -1; }

# A scanned-looking A4 page at 300 dpi: 2480x3508, quality 85, 4:2:0.
make_a4_page() {
  "$CONVERT" "$testdata/stamp/page1.jpg" -resize '2480x3508!' -quality 85 -sampling-factor 2x2 "$1"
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
