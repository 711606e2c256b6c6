#!/usr/bin/env bash
# Makes the real test fixtures in build/fixtures/ (nothing there is committed; run by `make test`
# before the suites, and safe to run again: it skips work when this script's code is unchanged).
#
#   astronaut.png, coffee.png   Photographs from Debian's python3-skimage (the .deb is fetched
#                               with `apt-get download` once and cached in build/fixtures-cache/).
#                               astronaut.png (512×512) is a real face; its pupils are at about
#                               (203.6, 100.0) (the subject's right eye, on the picture's left)
#                               and (247.1, 102.2). coffee.png (600×400) has no face.
#   face-motion.y4m             A fake camera video for Chromium's --use-file-for-fake-video-capture:
#                               640×480, 30 fps, 6.5 s, 4:2:0. The astronaut photo is moved with
#                               known values (roll, pan, zoom), then replaced by the coffee
#                               picture (no face) and brought back. Chromium loops the file; the
#                               last stretch equals the first, so the loop is seamless.
#                               Every frame carries its index in the file (0-based) along the
#                               bottom edge: ten 16×16 blocks from the left, white, the index's
#                               8 bits from the highest (white = 1), black.
#   media/                      Background and cover test media, made with ffmpeg and ImageMagick
#                               (skipped when this block is unchanged, see media_fixtures below):
#     loop.webm, loop.mp4       320×180, 25 fps, 2 s of a moving test pattern (VP8 in WebM; H.264
#                               in MP4 with the index at the front); every frame differs.
#     picture-4x3.png           640×480, flat #ff8000 (a 4:3 picture for the placement checks).
#     switch-a.png, switch-b.png  1920×1080 test patterns (the background switch benchmark).
#     cover.png                 400×200: transparent top half, opaque #3050ff bottom half.
#     Bad files: not-a-picture.png (text), truncated.png (the first 600 bytes of switch-a.png),
#     empty.png (0 bytes), truncated.mp4 (the first 40 % of an MP4 whose index is at the end, so
#     the index is cut off), audio-only.mp4 (2 s of AAC, no picture track).
#   face-motion.json            What every frame shows:
#       { width, height, fps, frameCount, durationMs,
#         source: { picture, anchor: [x, y], pupils: [[x, y], [x, y]] },   // in the photo
#         segments: [{ fromMs, toMs, what }],
#         frames: [{ index, timeMs, face, rollDegrees, scale, anchor: [x, y],
#                    pupils: [[x, y], [x, y]] }] }                          // in the video
#     `anchor` is the midpoint between the pupils; a frame places the photo so that the anchor
#     lands on frame.anchor, scaled by `scale` and rotated by `rollDegrees` about the anchor,
#     clockwise on screen (so the picture's right eye moves down for positive values).
#     `pupils` are the pupil positions in that frame (picture-left first); the photo's own eye
#     line already tilts about 2.9° clockwise, so absolute roll is best read from `pupils`.
#     Face-less frames have face: false and no pose fields. The plan (ms; linear in between):
#       0–800 hold at 0°, scale 1.2, anchor (320,190) · 800–1600 roll to 20° · 1600–2200 hold ·
#       2200–3000 roll to -10° and pan to (400,190) · 3000–3400 hold · 3400–4000 zoom to 1.6,
#       roll to 0°, pan back · 4000–5200 no face (coffee; 1.2 s, longer than the 650 ms after
#       which tracking counts as lost) · 5200–6500 hold as at the start.
#
# Landmark fixtures (committed, small) in tracking/fixtures/, found by the real model (the built
# /mediapipe/face_landmarker.task in Chromium, CPU) on astronaut.png:
#   astronaut-landmarks.json      the 512×512 photo turned about its centre by 0°, 15° and -25°:
#     { about, picture: { name, width, height }, pupils: [[x, y], [x, y]],
#       records: [{ rollDegrees, pupils: [[x, y], [x, y]], landmarks: [[x, y, z] × 478] }] }
#   camera-frame-landmarks.json   640×480 pictures posed like frames of face-motion.y4m (the
#     pupil midpoint `from` lands on `to`, scaled by `scale`, turned by rollDegrees): 0° at
#     (320,190), 20°, -10° at (400,190), and scale 1.6. Same layout; each record also carries
#     width, height, scale, from and to.
# rollDegrees turns the picture clockwise on screen; landmarks are as the runtime returns them
# (x, y in 0..1 of the picture, z in the scale of x), rounded to 5 decimals; pupils are the
# hand-measured pupils, in pixels of the posed picture. e2e/facemodel.e2e.ts checks the model
# against them on every run and re-records them with
#   WOBBLET_RECORD_LANDMARKS=1 npx vitest run --project e2e e2e/facemodel.e2e.ts
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
OUT="$ROOT/build/fixtures"
CACHE="$ROOT/build/fixtures-cache"
stamp="$OUT/.stamp"
want="$(grep -v '^#' "$0" | sha256sum | cut -d' ' -f1)"  # comments do not count
have_all() { for f in astronaut.png coffee.png face-motion.y4m face-motion.json; do [ -f "$OUT/$f" ] || return 1; done; }
mkdir -p "$OUT"
# --- background and cover media (own stamp: the face video is not made again for these) -------
media_fixtures() {
  local dir="$OUT/media" mstamp="$OUT/media/.stamp" mwant
  mwant="$(declare -f media_fixtures | sha256sum | cut -d' ' -f1)"
  if [ -f "$mstamp" ] && [ "$(cat "$mstamp")" = "$mwant" ]; then return 0; fi
  rm -rf "$dir" && mkdir -p "$dir"
  local ff=(ffmpeg -v error -y -nostdin)
  "${ff[@]}" -f lavfi -i testsrc2=size=320x180:rate=25 -t 2 -c:v libvpx -b:v 400k -auto-alt-ref 0 "$dir/loop.webm"
  "${ff[@]}" -f lavfi -i testsrc2=size=320x180:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p -movflags +faststart "$dir/loop.mp4"
  "${ff[@]}" -f lavfi -i testsrc2=size=320x180:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p "$dir/.index-at-end.mp4"
  head -c "$(( $(stat -c %s "$dir/.index-at-end.mp4") * 4 / 10 ))" "$dir/.index-at-end.mp4" > "$dir/truncated.mp4"
  rm -f "$dir/.index-at-end.mp4"
  "${ff[@]}" -f lavfi -i sine=frequency=440:duration=2 -c:a aac "$dir/audio-only.mp4"
  "${ff[@]}" -f lavfi -i color=c=0xff8000:s=640x480 -frames:v 1 "$dir/picture-4x3.png"
  "${ff[@]}" -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 "$dir/switch-a.png"
  "${ff[@]}" -f lavfi -i mandelbrot=size=1920x1080 -frames:v 1 "$dir/switch-b.png"
  convert -size 400x200 xc:none -fill '#3050ff' -draw 'rectangle 0,100 399,199' "PNG32:$dir/cover.png"
  printf 'This is a text file, not a picture.\n' > "$dir/not-a-picture.png"
  head -c 600 "$dir/switch-a.png" > "$dir/truncated.png"
  : > "$dir/empty.png"
  echo "$mwant" > "$mstamp"
  echo "fixtures: made media/ ($(cd "$dir" && ls | tr '\n' ' '))"
}
media_fixtures
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && have_all; then
  echo "fixtures: up to date"
  exit 0
fi
mkdir -p "$OUT" "$CACHE"

# --- photographs ---------------------------------------------------------------------------
deb="$(ls "$CACHE"/python3-skimage_*_all.deb 2>/dev/null | head -n1 || true)"
if [ -z "$deb" ]; then
  echo "fixtures: downloading python3-skimage (for its sample photographs)"
  if ! (cd "$CACHE" && apt-get download python3-skimage >/dev/null 2>"$CACHE/apt.log"); then
    echo "fixtures: 'apt-get download python3-skimage' failed (see $CACHE/apt.log);" \
      "run 'apt-get update' and try again" >&2
    exit 1
  fi
  deb="$(ls "$CACHE"/python3-skimage_*_all.deb | head -n1)"
fi
rm -rf "$CACHE/extract"
dpkg-deb -x "$deb" "$CACHE/extract"
data="$(dirname "$(find "$CACHE/extract" -path '*/skimage/data/astronaut.png' | head -n1)")"
for f in astronaut.png coffee.png; do
  [ -f "$data/$f" ] || { echo "fixtures: $f is missing from $(basename "$deb")" >&2; exit 1; }
  install -m 0644 "$data/$f" "$OUT/$f"
done
rm -rf "$CACHE/extract"

# --- the fake camera video -----------------------------------------------------------------
frames="$OUT/.frames"
rm -rf "$frames"
mkdir -p "$frames"
# The motion plan: writes face-motion.json and one line per frame: "<index> <picture key>".
node --input-type=module - "$OUT/face-motion.json" > "$frames/plan.txt" <<'EOF'
import { writeFileSync } from 'node:fs';
const [jsonPath] = process.argv.slice(2);
const width = 640, height = 480, fps = 30, durationMs = 6500;
const anchor = [225.35, 101.1];
const pupils = [[203.6, 100.0], [247.1, 102.2]];
const home = { rollDegrees: 0, scale: 1.2, anchor: [320, 190] };
// Key poses; the pose between two keys is interpolated linearly. null = no face.
const keys = [
  [0, home, 'hold'],
  [800, home, 'roll clockwise to 20°'],
  [1600, { ...home, rollDegrees: 20 }, 'hold at 20°'],
  [2200, { ...home, rollDegrees: 20 }, 'roll to -10° while panning right by 80 px'],
  [3000, { rollDegrees: -10, scale: 1.2, anchor: [400, 190] }, 'hold'],
  [3400, { rollDegrees: -10, scale: 1.2, anchor: [400, 190] }, 'zoom to 1.6 while rolling to 0° and panning back'],
  [4000, { rollDegrees: 0, scale: 1.6, anchor: [320, 190] }, 'no face (coffee picture)'],
  [5200, home, 'hold'],
  [6500, home, 'end'],
];
const noFace = [4000, 5200];
const lerp = (a, b, f) => a + (b - a) * f;
function poseAt(t) {
  if (t >= noFace[0] && t < noFace[1]) return null;
  let i = 0;
  while (i + 1 < keys.length && keys[i + 1][0] <= t) i++;
  const [t0, a] = keys[i];
  const next = keys[i + 1];
  if (!next) return a;
  const [t1, b] = next;
  const f = (t - t0) / (t1 - t0);
  return {
    rollDegrees: lerp(a.rollDegrees, b.rollDegrees, f),
    scale: lerp(a.scale, b.scale, f),
    anchor: [lerp(a.anchor[0], b.anchor[0], f), lerp(a.anchor[1], b.anchor[1], f)],
  };
}
const r4 = (v) => Math.round(v * 1e4) / 1e4;
function place(p, pose) {
  const a = (pose.rollDegrees * Math.PI) / 180;
  const dx = (p[0] - anchor[0]) * pose.scale, dy = (p[1] - anchor[1]) * pose.scale;
  return [r4(pose.anchor[0] + dx * Math.cos(a) - dy * Math.sin(a)), r4(pose.anchor[1] + dx * Math.sin(a) + dy * Math.cos(a))];
}
const frameCount = Math.round((durationMs * fps) / 1000);
const frames = [];
const lines = [];
for (let index = 0; index < frameCount; index++) {
  const timeMs = r4((index * 1000) / fps);
  const pose = poseAt(timeMs);
  if (!pose) {
    frames.push({ index, timeMs, face: false });
    lines.push(`${index} coffee`);
    continue;
  }
  const p = { rollDegrees: r4(pose.rollDegrees), scale: r4(pose.scale), anchor: pose.anchor.map(r4) };
  frames.push({ index, timeMs, face: true, ...p, pupils: pupils.map((q) => place(q, p)) });
  lines.push(`${index} face:${p.anchor[0]},${p.anchor[1]}:${p.scale}:${p.rollDegrees}`);
}
const segments = keys.slice(0, -1).map(([fromMs, , what], i) => ({ fromMs, toMs: keys[i + 1][0], what }));
const json = { width, height, fps, frameCount, durationMs, source: { picture: 'astronaut.png', anchor, pupils }, segments, frames };
// One frame per line keeps the file readable.
const head = JSON.stringify({ ...json, frames: [] }).replace(/"frames":\[\]\}$/, '"frames":[\n');
writeFileSync(jsonPath, head + frames.map((f) => JSON.stringify(f)).join(',\n') + '\n]}\n');
process.stdout.write(lines.join('\n') + '\n');
EOF

# One picture per distinct pose (holds share theirs), two at a time.
cut -d' ' -f2 "$frames/plan.txt" | sort -u > "$frames/keys.txt"
render() {
  local key="$1" name
  name="$(printf '%s' "$key" | sha1sum | cut -c1-16)"
  if [ "$key" = coffee ]; then
    convert "$OUT/coffee.png" -resize '640x480!' -depth 8 "ppm:$frames/$name.ppm"
  else
    IFS=':' read -r _ at scale roll <<< "$key"
    convert "$OUT/astronaut.png" -virtual-pixel background -background '#808080' -filter point \
      -interpolate bilinear -define distort:viewport=640x480+0+0 \
      -distort SRT "225.35,101.1 $scale $roll $at" +repage -depth 8 "ppm:$frames/$name.ppm"
  fi
}
export -f render
export OUT frames
xargs -d '\n' -P 2 -I{} bash -c 'render "$1"' _ {} < "$frames/keys.txt"

# Each frame carries its index as a code along the bottom edge (see above), far from the face.
node --input-type=module - "$frames" <<'EOF' |
import { readFileSync, writeSync } from 'node:fs';
import { createHash } from 'node:crypto';
const [dir] = process.argv.slice(2);
const width = 640, height = 480, block = 16, bits = 8;
for (const line of readFileSync(`${dir}/plan.txt`, 'utf8').trim().split('\n')) {
  const [index, key] = line.split(' ');
  const ppm = readFileSync(`${dir}/${createHash('sha1').update(key).digest('hex').slice(0, 16)}.ppm`);
  // the header: P6, width, height, 255, each after blanks or comment lines, then one blank
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    const c = ppm[at];
    if (c === 0x23) while (ppm[at] !== 0x0a) at++;
    else if (c <= 0x20) at++;
    else {
      const from = at;
      while (ppm[at] > 0x20) at++;
      fields.push(ppm.subarray(from, at).toString('latin1'));
    }
  }
  const data = at + 1;
  if (fields.join(' ') !== `P6 ${width} ${height} 255`) throw new Error(`unexpected picture for ${key}: ${fields.join(' ')}`);
  // blocks left to right: white, the index's bits from the highest (white = 1), black
  const levels = [1, ...Array.from({ length: bits }, (_, b) => (Number(index) >> (bits - 1 - b)) & 1), 0];
  for (let y = height - block; y < height; y++)
    levels.forEach((on, k) => ppm.fill(on ? 255 : 0, data + (y * width + k * block) * 3, data + (y * width + (k + 1) * block) * 3));
  writeSync(1, ppm);
}
EOF
  ffmpeg -v error -y -f image2pipe -framerate 30 -c:v ppm -i - -pix_fmt yuv420p -f yuv4mpegpipe \
    "$OUT/face-motion.y4m.tmp"
mv "$OUT/face-motion.y4m.tmp" "$OUT/face-motion.y4m"
rm -rf "$frames"
echo "$want" > "$stamp"
echo "fixtures: made $(cd "$OUT" && ls astronaut.png coffee.png face-motion.y4m face-motion.json | tr '\n' ' ')"
