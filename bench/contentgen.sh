#!/usr/bin/env bash
# Built-in content generation: wall and CPU time of one full run of the generator (the target is
# well under a minute on two cores), and the size of what it writes.
set -euo pipefail
gen="build/cmake/tools/wobblet-contentgen"
[ -x "$gen" ] || { echo "content generator missing at $gen (run make tools)" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
start=$(date +%s.%N)
TIMEFORMAT='%U %S'
{ time "$gen" "$out/content" >/dev/null; } 2> "$out/time"
end=$(date +%s.%N)
read -r user sys < "$out/time"
files=$(find "$out/content" -type f | wc -l)
bytes=$(du -sb "$out/content" | cut -f1)
awk -v s="$start" -v e="$end" -v u="$user" -v y="$sys" -v f="$files" -v b="$bytes" 'BEGIN {
  printf "content generation wall: %.1f s\n", e - s
  printf "content generation CPU: %.1f s (user %.1f + system %.1f)\n", u + y, u, y
  printf "content files: %d (%.1f MB)\n", f, b / 1048576
}'
