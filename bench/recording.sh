#!/usr/bin/env bash
# Recording figures: the host encoding 60 s of 1080p at 30 frames a second for MP4 and WebM, fed
# by the page with pre-packed frames over the same path the stage uses (host CPU over wall time,
# frames dropped); then the real stage recording at 1080p (frames drawn, sent and written a
# second, page time to pack and read back a frame). Run from the repository root after
# `make build`. SECONDS_FED shortens the fed recordings (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/wobblet ] || { echo "recording bench: run make build first" >&2; exit 1; }
NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node bench/recording-feed.mjs
