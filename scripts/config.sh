#!/usr/bin/env bash
# The one reader of wobblet.config: prints the value of one build setting. An environment variable
# of the same name wins over the file. CMake, the page build, the content scripts, the tests and
# the benchmarks all ask here.
# usage: scripts/config.sh NAME
set -euo pipefail
name="${1:?usage: scripts/config.sh NAME}"
case "$name" in
  WOBBLET_[A-Z0-9_]*) ;;
  *) echo "config: '$name' is not a build setting (they are named WOBBLET_…)" >&2; exit 2 ;;
esac
if [ -n "${!name:-}" ]; then
  value="${!name}"
else
  here="$(cd "$(dirname "$0")/.." && pwd)"
  value="$(sed -n "s/^${name}=//p" "$here/wobblet.config" | head -n 1 | tr -d '[:space:]')"
  if [ -z "$value" ]; then
    echo "config: wobblet.config has no ${name}" >&2
    exit 1
  fi
fi
if [ "$name" = WOBBLET_CONTAINER_KEY ] && ! [[ "$value" =~ ^[0-9a-fA-F]{64}$ ]]; then
  echo "config: WOBBLET_CONTAINER_KEY must be 64 hex digits" >&2
  exit 1
fi
printf '%s\n' "$value"
