#!/usr/bin/env bash
# Installs what Wobblet needs on Debian 12, only what is missing, and is quick when nothing is:
#   scripts/setup.sh build   what building and running the studio needs
#   scripts/setup.sh test    that, plus the browser, the virtual display and the fixture tools
# Debian packages come from apt by name (as root, or through sudo). Node.js comes from Debian too
# unless it is older than the page's build tools accept; then a pinned Node.js 22 from the npm
# registry's node-linux-* package is put into build/node/bin, which the Makefile puts first on
# PATH. The npm packages pinned by package-lock.json are installed with `npm ci`.
set -euo pipefail
cd "$(dirname "$0")/.."

what="${1:-build}"
case "$what" in build | test) ;; *) echo "usage: scripts/setup.sh [build|test]" >&2; exit 2 ;; esac

# Node.js that the locked Vite and Vitest accept: ^20.19 or >= 22.12.
NODE_PINNED=22.22.0
NODE_DIR="$PWD/build/node"
export PATH="$NODE_DIR/bin:$PATH"
# Node's own certificate list knows nothing of a machine's local authorities; npm and the tests
# should trust what the system trusts.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi

BUILD_PACKAGES=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev libssl-dev libx11-dev nlohmann-json3-dev
  libstb-dev libgtest-dev libgmock-dev
  # the content generator draws its vector pictures with rsvg-convert
  librsvg2-bin
  # what the web view needs to draw 3D, use the camera and play and record video
  libgl1-mesa-dri gstreamer1.0-gl gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # the host's own recorder: x264enc (ugly), vp9/opus/webm/mp4 mux, pulsesrc, level, videocrop
  # (base, good), h264parse and webrtcdsp (bad), avenc_aac (libav), and the headers to build it
  gstreamer1.0-plugins-base gstreamer1.0-plugins-ugly libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # fonts: the brand word mark is drawn in DejaVu Sans; the language menu shows colour flags
  fonts-noto-color-emoji fonts-dejavu-core
  # Japanese and Traditional Chinese interface texts
  fonts-noto-cjk
)
TEST_PACKAGES=(
  # browser and desktop tests
  chromium xvfb xauth dbus dbus-x11 xdotool openbox webkit2gtk-driver
  # a headless Wayland compositor: hotkeys where system-wide ones are unavailable
  weston
  # test fixtures, the contact sheet and the benchmarks
  imagemagick ffmpeg brotli
  # the recording tests' fake microphone (a null sink, its monitor remapped as a source)
  pulseaudio pulseaudio-utils
)

node_ok() {
  local v
  v="$(node --version 2>/dev/null)" || return 1
  v="${v#v}"
  local major="${v%%.*}" rest="${v#*.}"
  local minor="${rest%%.*}"
  [ "$major" -ge 23 ] || { [ "$major" -eq 22 ] && [ "$minor" -ge 12 ]; } || { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; }
}

if ! node_ok; then
  if have="$(node --version 2>/dev/null)"; then have="Node.js $have is older than the build tools accept (^20.19 or >= 22.12)"
  else have="Node.js is not installed"; fi
  echo "setup: $have; this installs Debian's npm, then Node.js $NODE_PINNED from the npm registry into build/node"
fi

packages=("${BUILD_PACKAGES[@]}")
if [ "$what" = test ]; then packages+=("${TEST_PACKAGES[@]}"); fi
# npm (Debian's, with its Node.js) is needed unless a good enough Node.js with npm is already there.
if ! node_ok || ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}')
for p in "${packages[@]}"; do
  found=0
  for q in "${installed[@]}"; do [ "$p" = "$q" ] && { found=1; break; }; done
  [ $found = 1 ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      SUDO=(sudo)
    else
      echo "setup: these Debian packages are missing: ${missing[*]}" >&2
      echo "setup: install them as root, then run this again:" >&2
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
  fi
  echo "setup: installing ${#missing[@]} Debian packages (${what}): ${missing[*]}"
  "${SUDO[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! node_ok; then
  case "$(uname -m)" in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) echo "setup: no Node.js package for $(uname -m); install Node.js 22 yourself" >&2; exit 1 ;;
  esac
  echo "setup: fetching Node.js $NODE_PINNED (node-linux-$arch) into build/node"
  rm -rf "$NODE_DIR"
  mkdir -p "$NODE_DIR/bin"
  npm install --prefix "$NODE_DIR" --no-save --no-package-lock --no-audit --no-fund --ignore-scripts \
    "node-linux-$arch@$NODE_PINNED"
  ln -sf "../node_modules/node-linux-$arch/bin/node" "$NODE_DIR/bin/node"
  hash -r
  node_ok || { echo "setup: Node.js from build/node does not run" >&2; exit 1; }
fi

# npm packages, only when the lockfile or Node.js changed since the last install
mkdir -p build
stamp=build/.npm-stamp
want="$( (sha256sum package-lock.json; node --version) | sha256sum | cut -d' ' -f1)"
if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "setup: installing npm packages (node $(node --version))"
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
