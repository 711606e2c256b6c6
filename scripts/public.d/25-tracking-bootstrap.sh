#!/usr/bin/env bash
# The tracking worker's classic start script, served at /mediapipe/camera-tracking-bootstrap.js.
set -euo pipefail
mkdir -p "$PUBLIC_DIR/mediapipe"
install -C -m 0644 "$ROOT/tracking/camera-tracking-bootstrap.js" "$PUBLIC_DIR/mediapipe/camera-tracking-bootstrap.js"
