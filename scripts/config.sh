#!/usr/bin/env bash
# Prints the value of one build setting: the environment wins over wobblet.config.
# usage: scripts/config.sh NAME
set -euo pipefail
name="$1"
if [ -n "${!name:-}" ]; then printf '%s\n' "${!name}"; exit 0; fi
here="$(cd "$(dirname "$0")/.." && pwd)"
sed -n "s/^${name}=//p" "$here/wobblet.config" | head -n 1
