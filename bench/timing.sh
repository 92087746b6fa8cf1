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
