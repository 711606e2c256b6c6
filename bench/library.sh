#!/usr/bin/env bash
# Library figures in the host: 200 user characters (about 1 MB model and a 256 × 256 picture
# each) listed for the first time against the floor (the same files read through the bridge
# alone), a list after one save, and one character's save. Run from the repository root after
# `make build`.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/wobblet ] || { echo "library bench: run make build first" >&2; exit 1; }
export APP_ID="$(scripts/config.sh WOBBLET_APP_ID)" CONTAINER_KEY="$(scripts/config.sh WOBBLET_CONTAINER_KEY)"
NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node bench/library-host.mjs 2>/dev/null
