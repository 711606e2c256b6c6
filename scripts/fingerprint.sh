#!/usr/bin/env bash
# Prints one hash over the names, sizes and modification times of every file under the given
# paths (missing ones are skipped) and over the build settings: the Makefile compares it with the
# last build's to skip the page bundle and the packer when nothing they read has changed.
set -euo pipefail
cd "$(dirname "$0")/.."
paths=()
for p in "$@"; do [ -e "$p" ] && paths+=("$p"); done
{
  [ ${#paths[@]} -gt 0 ] && find "${paths[@]}" -type f -printf '%p %s %T@\n' | LC_ALL=C sort
  scripts/config.sh WOBBLET_APP_ID
  scripts/config.sh WOBBLET_CONTAINER_KEY
} | sha256sum | cut -d' ' -f1
