#!/usr/bin/env bash
# Renders one PNG contact sheet of the generated built-in content (every preview and thumbnail,
# the face pieces, backgrounds, covers and brand pictures) into build/contact-sheet.png, so the
# whole content can be reviewed at a glance. SVG pieces are rasterised with rsvg-convert. Then the
# cartoon eyes are rendered in the page (Chromium) in every state into build/contact-sheets/eyes.png.
set -euo pipefail
cd "$(dirname "$0")/.."
content="build/content"
out="build/contact-sheet.png"
if [ ! -d "$content" ]; then
  echo "contact-sheet: $content is missing; run \`make public\` first" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# one labelled tile per picture, grouped in sections
n=0
section() { # name, files...
  local name="$1"; shift
  n=$((n + 1))
  local sheet
  sheet="$work/section-$(printf '%02d' "$n").png"
  local tiles=()
  local i=0
  for f in "$@"; do
    i=$((i + 1))
    local png="$work/tile-$n-$(printf '%04d' "$i").png"
    case "$f" in
      *.svg) rsvg-convert -w 280 -h 160 -o "$png" "$f" ;;
      *) convert "$f" -resize 280x160 "$png" ;;
    esac
    local label
    label="$(basename "${f%.*}")"
    tiles+=(-label "$label" "$png")
  done
  [ ${#tiles[@]} -gt 0 ] || return 0
  montage "${tiles[@]}" -background '#3b2140' -fill '#f3e6f5' -pointsize 12 -tile 10x \
    -geometry 160x160+6+6 "$sheet"
  convert "$sheet" +repage -gravity north -background '#3b2140' -fill '#ffd84a' \
    -pointsize 22 -splice 0x40 -annotate +0+8 "$name" "$sheet"
}

mapfile -t characters < <(find "$content/library/thumbnails/characters" -name '*.png' | sort)
mapfile -t accessories < <(find "$content/library/thumbnails/accessories" -name '*.png' | sort)
mapfile -t hair < <(find "$content/library/thumbnails/head-hair" -name '*.png' | sort)
mapfile -t backdrops < <(find "$content/library/backgrounds" -name '*.png' | sort)
mapfile -t eyes < <(find "$content/face-pieces" -maxdepth 1 -name 'eye-*' | sort)
mapfile -t mouths < <(find "$content/face-pieces" \( -name 'mouth*' -o -name '*lips*' \) -type f ! -name '*.glb' | sort)
mapfile -t parts < <(find "$content/builder/thumbs" -path '*/textures' -prune -o -path '*/fur' -prune -o -name '*.png' -print | sort)
mapfile -t materials < <(find "$content/builder/thumbs/textures" "$content/builder/thumbs/fur" -name '*.png' | sort -V)
mapfile -t brand < <(find "$content/brand" -name '*.png' | sort)

section "Characters" "${characters[@]}"
section "Accessories" "${accessories[@]}"
section "Head hair" "${hair[@]}"
section "Backgrounds and covers" "${backdrops[@]}"
section "Eyes" "${eyes[@]}"
section "Mouths" "${mouths[@]}"
section "Builder parts" "${parts[@]}"
section "Skin textures and fur" "${materials[@]}"
section "Brand" "${brand[@]}"

convert "$work"/section-*.png +repage -background '#3b2140' -gravity center -append -depth 8 "$out"
echo "contact-sheet: $out"

# The cartoon eye designs as the stage draws them (needs build/page).
npx vitest run --project e2e e2e/eyeSheet.e2e.ts
echo "contact-sheet: build/contact-sheets/eyes.png"
