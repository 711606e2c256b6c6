#!/usr/bin/env bash
# Fuzzes the host's path scoping and shortcut parsing with libFuzzer (clang), FUZZ_SECONDS each
# (default 30), and prints how many inputs each target ran. A crash stops with the reproducer.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "host fuzz: clang++ is not installed"; exit 0; }

dir=build/fuzz
seconds="${FUZZ_SECONDS:-30}"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOBBLET_FUZZ=ON \
  -DWOBBLET_ASSET_BLOB="$PWD/$dir/assets.blob" >/dev/null
cmake --build "$dir" -j 2 --target wobblet-fuzz-path_scope wobblet-fuzz-shortcut >/dev/null

for target in path_scope shortcut; do
  corpus="$dir/corpus-$target"
  mkdir -p "$corpus"
  log="$dir/fuzz-$target.log"
  if ! "$dir/host/wobblet-fuzz-$target" -max_total_time="$seconds" -max_len=256 "$corpus" >"$log" 2>&1; then
    tail -30 "$log"
    echo "host fuzz: $target FAILED (log $log)"
    exit 1
  fi
  runs=$(grep -oE 'Done [0-9]+ runs' "$log" | tail -1 | grep -oE '[0-9]+')
  echo "fuzz $target: ${runs:-?} inputs in ${seconds} s, no failure"
done
