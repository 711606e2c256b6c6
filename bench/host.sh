#!/usr/bin/env bash
# Host figures: serving the largest asset against plain `brotli -d` on the same stream, the
# executable's size against the compressed assets it carries, and start → page loaded for the
# host and for a bare WebKitGTK page. Run from the repository root after `make build`.
set -euo pipefail
cd "$(dirname "$0")/.."

CMAKE_DIR=${CMAKE_DIR:-build/cmake}
PACK=$CMAKE_DIR/tools/wobblet-pack
BLOB=$CMAKE_DIR/assets.blob
BARE=$CMAKE_DIR/host/wobblet-bare-webview
[ -x build/wobblet ] && [ -x "$PACK" ] && [ -f "$BLOB" ] || { echo "host bench: run make build first" >&2; exit 1; }
[ -x "$BARE" ] || cmake --build "$CMAKE_DIR" -j 2 --target wobblet-bare-webview >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Largest entry by original size.
read -r largest size packed < <("$PACK" --list "$BLOB" | sort -t$'\t' -k2,2nr | head -1)
"$PACK" --extract "$BLOB" "$largest" "$work/largest.br"
runs=7
brotli_ms=()
for _ in $(seq $runs); do
  t0=$(date +%s%N)
  brotli -d -c "$work/largest.br" >/dev/null
  t1=$(date +%s%N)
  brotli_ms+=("$(( (t1 - t0) / 1000 ))")
done
brotli_med_us=$(printf '%s\n' "${brotli_ms[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")

total_packed=$("$PACK" --list "$BLOB" | awk -F'\t' '{s += $3} END {print s}')
exe_size=$(stat -c %s build/wobblet)
strip -o "$work/wobblet.stripped" build/wobblet
stripped_size=$(stat -c %s "$work/wobblet.stripped")

# Start-up and serve time need a display.
export LARGEST="$largest" BARE="$BARE" RUNS="${RUNS:-5}"
read -r serve_ms host_ms bare_ms bridge_med bridge_max bridge_n bridge_idle quiet_med quiet_max quiet_n quiet_idle < <(NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node bench/host-start.mjs 2>/dev/null | tail -1)

awk -v path="$largest" -v size="$size" -v packed="$packed" -v serve="$serve_ms" -v brotli_us="$brotli_med_us" \
    -v exe="$exe_size" -v stripped="$stripped_size" -v total="$total_packed" -v host="$host_ms" -v bare="$bare_ms" -v runs="$RUNS" \
    -v bmed="$bridge_med" -v bmax="$bridge_max" -v bn="$bridge_n" -v bidle="$bridge_idle" \
    -v qmed="$quiet_med" -v qmax="$quiet_max" -v qn="$quiet_n" -v qidle="$quiet_idle" 'BEGIN {
  printf "largest asset: %s (%.1f MB, %.1f MB compressed)\n", path, size / 1e6, packed / 1e6
  printf "largest asset served by the host: %.1f ms (median of " runs " fetches in the page)\n", serve
  printf "largest asset through brotli -d: %.1f ms (median of 7, includes process start)\n", brotli_us / 1000
  printf "serve / brotli -d: %.2f\n", serve / (brotli_us / 1000)
  printf "bridge calls while the largest asset is served: median %.1f ms, max %.1f ms (%d calls; %.1f ms at rest)\n", bmed, bmax, bn, bidle
  printf "same in a document that draws nothing: median %.1f ms, max %.1f ms (%d calls; %.1f ms at rest)\n", qmed, qmax, qn, qidle
  printf "executable: %.1f MB (stripped %.1f MB); compressed assets: %.1f MB\n", exe / 1e6, stripped / 1e6, total / 1e6
  printf "executable / compressed assets: %.2f (stripped %.2f)\n", exe / total, stripped / total
  printf "host start -> page loaded: %.0f ms (median of " runs ")\n", host
  printf "bare WebKitGTK start -> page loaded: %.0f ms (median of " runs ")\n", bare
}'
