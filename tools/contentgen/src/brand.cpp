// Brand pictures: the square icon and the long top-bar logo.
#include "content.h"

namespace cg {

namespace {

// The mascot face: a round bear head on a plum tile, drawn in a 512 x 512 box.
std::string mascot(bool tile) {
  // Both branches must define the face gradient, because the ears and head below refer to it by id
  // whether or not the tile is drawn.
  std::string s;
  if (tile) {
    s += R"SVG(<defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#c23aa8"/><stop offset="1" stop-color="#7a1469"/></linearGradient>
<radialGradient id="face" cx="0.42" cy="0.35" r="0.75"><stop offset="0" stop-color="#f2b27a"/><stop offset="1" stop-color="#c98a52"/></radialGradient></defs>
<rect x="16" y="16" width="480" height="480" rx="120" fill="url(#bg)"/>
<rect x="16" y="16" width="480" height="240" rx="120" fill="#ffffff" opacity="0.07"/>)SVG";
  } else {
    s += R"SVG(<defs><radialGradient id="face" cx="0.42" cy="0.35" r="0.75"><stop offset="0" stop-color="#f2b27a"/><stop offset="1" stop-color="#c98a52"/></radialGradient></defs>)SVG";
  }
  // The ears come before the head so that it covers their inner edges, and the features follow on
  // top. Paired parts mirror each other around x = 256: the ears at 150 and 362 are each 106 away.
  s += R"SVG(
<g stroke="#3a1530" stroke-width="14" stroke-linejoin="round">
  <circle cx="150" cy="160" r="62" fill="url(#face)"/>
  <circle cx="362" cy="160" r="62" fill="url(#face)"/>
  <ellipse cx="256" cy="286" rx="170" ry="150" fill="url(#face)"/>
</g>
<circle cx="150" cy="164" r="30" fill="#f4b6b0"/>
<circle cx="362" cy="164" r="30" fill="#f4b6b0"/>
<ellipse cx="256" cy="340" rx="78" ry="56" fill="#f6dcb8"/>
<ellipse cx="256" cy="312" rx="30" ry="20" fill="#3b2226"/>
<path d="M222 352 Q256 384 290 352" fill="none" stroke="#3b2226" stroke-width="10" stroke-linecap="round"/>
<ellipse cx="192" cy="262" rx="24" ry="30" fill="#1c0f1e"/>
<ellipse cx="320" cy="262" rx="24" ry="30" fill="#1c0f1e"/>
<circle cx="200" cy="250" r="9" fill="#ffffff"/>
<circle cx="328" cy="250" r="9" fill="#ffffff"/>
<ellipse cx="160" cy="318" rx="22" ry="13" fill="#f08c9e" opacity="0.6"/>
<ellipse cx="352" cy="318" rx="22" ry="13" fill="#f08c9e" opacity="0.6"/>)SVG";
  return s;
}

}  // namespace

void makeBrand(Out& out) {
  // The output size equals the mascot's 512 unit box, so no extra scaling is needed.
  out.write("/brand/wobblet-icon.png", encodePng(rasteriseSvg(svgDoc(512, 512, mascot(true)), 512, 512)));
  // long logo: the mascot beside a chunky rounded word mark, on a transparent background
  std::string body = "<g transform=\"translate(8 8) scale(0.5)\">" + mascot(true) + "</g>";
  // The word is drawn twice at the same spot: a 26 wide dark stroke, then the coloured fill over
  // its inner half, leaving about 13 as an outline. Both copies need the same text and position.
  // The halved mascot box ends at x 8 + 256 = 264, clear of the text at 290.
  body += R"SVG(
<g font-family="DejaVu Sans" font-weight="bold" font-size="160" letter-spacing="-3">
  <text x="290" y="200" fill="none" stroke="#3a1530" stroke-width="26" stroke-linejoin="round">Wobblet</text>
  <text x="290" y="200" fill="#ffd84a">Wobb<tspan fill="#ff8fd0">let</tspan></text>
</g>)SVG";
  // The height 272 is the 256 high mascot box plus 8 above and below.
  out.write("/brand/wobblet-logo-long.png", encodePng(rasteriseSvg(svgDoc(1120, 272, body), 1120, 272)));
}

}  // namespace cg
