#!/usr/bin/env bash
# The face tracker: "mediapipe/face_landmarker.task", built from the face mesh npm package by
# wobblet-facemodel, and the tracker runtime files under "mediapipe/wasm/". Skips the work when
# the package, the runtime and the builder are unchanged.
set -euo pipefail
: "${ROOT:?}" "${BUILD:?}" "${CMAKE_DIR:?}" "${PUBLIC_DIR:?}"

tool="$CMAKE_DIR/tools/wobblet-facemodel"
face_mesh="$ROOT/node_modules/@mediapipe/face_mesh"
runtime="$ROOT/node_modules/@mediapipe/tasks-vision/wasm"
out="$PUBLIC_DIR/mediapipe"
stamp="$BUILD/.mediapipe-stamp"

for need in "$tool" "$face_mesh/face_mesh_solution_packed_assets.data" "$runtime"; do
  if [ ! -e "$need" ]; then
    echo "20-mediapipe: missing $need (run 'make tools' and scripts/setup.sh first)" >&2
    exit 1
  fi
done

want="$(sha256sum "$0" "$tool" "$face_mesh"/face_mesh_solution_packed_assets{.data,_loader.js} "$runtime"/* | sha256sum | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$out/face_landmarker.task" ] && [ -d "$out/wasm" ]; then
  echo "20-mediapipe: up to date"
  exit 0
fi

mkdir -p "$out"
"$tool" --package "$face_mesh" --out "$out/face_landmarker.task"
rm -rf "$out/wasm.tmp"
mkdir -p "$out/wasm.tmp"
# Only the runtime the page loads (tracking/landmarkerCore.ts): the classic-script build with
# WebAssembly SIMD. The package's ES-module build of the same runtime is never loaded and would
# add 15 MB to the program.
cp "$runtime"/vision_wasm_internal.js "$runtime"/vision_wasm_internal.wasm "$out/wasm.tmp/"
rm -rf "$out/wasm"
mv "$out/wasm.tmp" "$out/wasm"
echo "$want" > "$stamp"
