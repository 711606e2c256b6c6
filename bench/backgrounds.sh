#!/usr/bin/env bash
# Background switch in the desktop host under Xvfb: from the request to show the other of two
# 1920 × 1080 pictures (an imported file, as the "Import picture or video" field hands it over)
# to the first frame the stage draws with it. Run from the repository root after `make build`.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/wobblet ] || { echo "backgrounds bench: run make build first" >&2; exit 1; }
[ -f build/fixtures/media/switch-a.png ] || scripts/fixtures.sh >/dev/null
APP_ID="$(scripts/config.sh WOBBLET_APP_ID)" NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node bench/background-switch.mjs 2>/dev/null
