#!/usr/bin/env bash
# Scene save and load and hotkey-to-frame figures in the host. Run from the repository root after
# `make build`.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/wobblet ] || { echo "scenes bench: run make build first" >&2; exit 1; }
APP_ID="$(scripts/config.sh WOBBLET_APP_ID)" NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node bench/scenes-host.mjs 2>/dev/null
