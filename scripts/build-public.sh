#!/usr/bin/env bash
# Fills build/public/ (copied verbatim into build/page/ by the page build) with everything the
# page serves besides its own code. Each step under scripts/public.d/ adds one kind of content
# and skips its work when its inputs have not changed.
set -euo pipefail
cd "$(dirname "$0")/.."
export ROOT="$PWD"
export BUILD="$ROOT/build"
export CMAKE_DIR="$BUILD/cmake"
export PUBLIC_DIR="$BUILD/public"
mkdir -p "$PUBLIC_DIR"
shopt -s nullglob
for step in scripts/public.d/*.sh; do
  echo "public: $(basename "$step")"
  bash "$step"
done
