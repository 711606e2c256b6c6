#!/usr/bin/env bash
# Installs what building, running and testing Wobblet needs on Debian 12: Debian packages by name
# (only those missing) and the npm packages pinned by package-lock.json. Safe to run repeatedly.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # native build
  build-essential cmake pkg-config ninja-build git
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev brotli libssl-dev libx11-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev
  # fonts: the brand word mark is drawn in DejaVu Sans; the language menu shows colour flags
  fonts-noto-color-emoji fonts-dejavu-core
  # content generation and test fixtures
  librsvg2-bin imagemagick ffmpeg libstb-dev
  # browser and desktop tests
  chromium xvfb xauth dbus dbus-x11 xdotool openbox webkit2gtk-driver
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

# npm packages, only when the lockfile changed since the last install
mkdir -p build
stamp=build/.npm-stamp
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
