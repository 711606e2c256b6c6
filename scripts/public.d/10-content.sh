#!/usr/bin/env bash
# Generates the built-in content (opening character, library, builder parts, face pieces, brand
# pictures) into build/content/ with the content generator. Skipped when the generator binary is
# the same as at the last complete run.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}"
BUILD="${BUILD:-$ROOT/build}"
CMAKE_DIR="${CMAKE_DIR:-$BUILD/cmake}"
gen="$CMAKE_DIR/tools/wobblet-contentgen"
out="$BUILD/content"
stamp="$BUILD/.content-stamp"
if [ ! -x "$gen" ]; then
  echo "content: generator missing at $gen (build the tools first)" >&2
  exit 1
fi
want="$(sha256sum "$gen" | cut -d' ' -f1)"
if [ -d "$out" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "content: up to date"
  exit 0
fi
rm -f "$stamp"
"$gen" "$out"
echo "$want" > "$stamp"
