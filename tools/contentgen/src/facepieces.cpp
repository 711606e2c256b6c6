// Face pieces: eye artwork (700 x 400), sprite eye bases and pupils, 3D eye and mouth previews,
// the resting-mouth pictures and the big-lips mouth model.
#include <algorithm>

#include "content.h"

namespace cg {

namespace {

// The canvas size shared by the artwork below. The drawings are written in these units, and
// mirrored repeats the 700 as a literal, so a new width means changing both.
const int W = 700, Hh = 400;

// Maps x to 700 - x, a flip about the canvas middle at x 350. A highlight at x 300 moves to 400,
// while a shape centred on 350 stays where it is. It suits 700-wide artwork only.
std::string mirrored(const std::string& body) { return "<g transform=\"translate(700 0) scale(-1 1)\">" + body + "</g>"; }

// Shared defs for highlights
const char* kDefs = R"SVG(<defs>
<radialGradient id="rim" cx="0.5" cy="0.2" r="0.85"><stop offset="0.7" stop-color="#000000" stop-opacity="0"/><stop offset="1" stop-color="#8fb7ff" stop-opacity="0.55"/></radialGradient>
<linearGradient id="iris1" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#6a2bd6"/><stop offset="1" stop-color="#3fe0ff"/></linearGradient>
<radialGradient id="iris2" cx="0.5" cy="0.45" r="0.6"><stop offset="0" stop-color="#ff9ae0"/><stop offset="0.7" stop-color="#e0229c"/><stop offset="1" stop-color="#6b0a4a"/></radialGradient>
<radialGradient id="iris3" cx="0.5" cy="0.4" r="0.6"><stop offset="0" stop-color="#e8ff7a"/><stop offset="0.75" stop-color="#5fc23a"/><stop offset="1" stop-color="#2c6b1c"/></radialGradient>
<radialGradient id="iris4" cx="0.5" cy="0.4" r="0.6"><stop offset="0" stop-color="#9fe8ff"/><stop offset="0.7" stop-color="#2f7be6"/><stop offset="1" stop-color="#173f8f"/></radialGradient>
<radialGradient id="ballg" cx="0.4" cy="0.35" r="0.7"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#d6dcef"/></radialGradient>
</defs>)SVG";

// ---- sprite eye artwork (drawn for the left picture; the right one mirrors it) ----

std::string classicEye() {
  // The same circle is painted twice, first as the solid eye and then with the rim gradient, which
  // is transparent out to 70% of its radius and so tints just the outer part. The highlights come
  // last to stay on top.
  return R"SVG(<circle cx="350" cy="200" r="160" fill="#141018"/>
<circle cx="350" cy="200" r="160" fill="url(#rim)"/>
<ellipse cx="300" cy="140" rx="52" ry="44" fill="#ffffff"/>
<circle cx="405" cy="262" r="20" fill="#ffffff" opacity="0.9"/>)SVG";
}

std::string animeEye() {
  // Later shapes cover earlier ones, so the lid line and lashes follow the iris. The lashes point
  // towards high x, the outer side of the left picture, and mirroring carries them to low x for
  // the right one.
  return R"SVG(<path d="M185 215 Q350 40 515 175 Q420 365 270 330 Q200 300 185 215 Z" fill="#ffffff" stroke="#2a1430" stroke-width="10"/>
<ellipse cx="355" cy="215" rx="98" ry="128" fill="url(#iris1)"/>
<ellipse cx="355" cy="225" rx="50" ry="70" fill="#1a0b2a"/>
<ellipse cx="320" cy="165" rx="30" ry="38" fill="#ffffff"/>
<circle cx="395" cy="275" r="14" fill="#ffffff" opacity="0.85"/>
<path d="M175 220 Q340 30 530 170" fill="none" stroke="#1a0b20" stroke-width="26" stroke-linecap="round"/>
<path d="M505 150 L570 110 M520 168 L590 150 M480 125 L530 70" stroke="#1a0b20" stroke-width="14" stroke-linecap="round"/>)SVG";
}

std::string gradientEye() {
  // Fill and outline are separate circles of one radius. The 16-wide stroke straddles the edge, so
  // the ring runs from 150 to 166 and hides the rim of the gradient.
  return R"SVG(<circle cx="350" cy="200" r="158" fill="url(#iris2)"/>
<circle cx="350" cy="200" r="158" fill="none" stroke="#3b0628" stroke-width="16"/>
<ellipse cx="350" cy="210" rx="48" ry="76" fill="#1a0512"/>
<ellipse cx="300" cy="135" rx="40" ry="30" fill="#ffffff" opacity="0.95"/>
<circle cx="400" cy="270" r="16" fill="#ffffff" opacity="0.8"/>)SVG";
}

// Sprite eyes with a separate pupil: base (white of the eye, lids, lashes) and pupil picture.
std::string roundBase() {
  // With half of its 12-wide stroke added, the ball spans y 26 to 374, which leaves a margin
  // inside the 400-high canvas.
  return R"SVG(<ellipse cx="350" cy="200" rx="165" ry="168" fill="url(#ballg)" stroke="#1c0f1e" stroke-width="12"/>)SVG";
}
std::string roundPupil() {
  // Drawn on the full canvas, centred like roundBase, so the two pictures line up when laid over
  // each other with no offset.
  return R"SVG(<circle cx="350" cy="200" r="78" fill="#141018"/><circle cx="322" cy="172" r="24" fill="#ffffff"/><circle cx="376" cy="232" r="9" fill="#ffffff" opacity="0.8"/>)SVG";
}
std::string catBase() {
  // The almond is filled without a stroke and its edges are drawn again as open curves, which lets
  // the upper lid be 22 wide and the lower one 8. The iris colour belongs to this base, so the
  // pupil picture is just the slit.
  return R"SVG(<path d="M120 210 Q350 50 580 190 Q350 360 120 210 Z" fill="url(#iris3)"/>
<path d="M120 210 Q350 50 580 190" fill="none" stroke="#1c0f1e" stroke-width="22" stroke-linecap="round"/>
<path d="M130 215 Q350 350 570 195" fill="none" stroke="#1c0f1e" stroke-width="8" stroke-linecap="round"/>
<path d="M560 180 L625 140 M575 195 L640 185" stroke="#1c0f1e" stroke-width="14" stroke-linecap="round"/>)SVG";
}
std::string catPupil() {
  // A quadratic curve reaches half way to its control point. Controls 42 to either side of x 350
  // therefore make a slit 21 to each side, 42 wide in all.
  return R"SVG(<path d="M350 105 Q392 200 350 300 Q308 200 350 105 Z" fill="#120a12"/><circle cx="338" cy="160" r="9" fill="#ffffff" opacity="0.9"/>)SVG";
}
std::string sparkleBase() {
  // Unlike catBase, this base stays white inside: the iris is part of sparklePupil and so moves
  // with the pupil.
  return R"SVG(<path d="M170 215 Q350 30 530 195 Q440 370 300 345 Q190 320 170 215 Z" fill="#ffffff" stroke="#241233" stroke-width="10"/>
<path d="M160 220 Q345 20 545 190" fill="none" stroke="#241233" stroke-width="24" stroke-linecap="round"/>
<path d="M520 170 L585 125 M535 190 L605 175 M490 140 L535 80" stroke="#241233" stroke-width="13" stroke-linecap="round"/>)SVG";
}
std::string sparklePupil() {
  // Iris, dark centre and sparkles travel as one picture. The two sparkles are four-pointed stars
  // around (312, 178) and (392, 257), reaching 28 and 17 units from their centres; to move one,
  // shift all eight of its points together.
  return R"SVG(<circle cx="350" cy="205" r="112" fill="url(#iris4)"/>
<circle cx="350" cy="205" r="52" fill="#0f1f4a"/>
<path d="M312 150 L320 170 L340 178 L320 186 L312 206 L304 186 L284 178 L304 170 Z" fill="#ffffff"/>
<path d="M392 240 L397 252 L409 257 L397 262 L392 274 L387 262 L375 257 L387 252 Z" fill="#ffffff"/>
<circle cx="385" cy="160" r="8" fill="#ffffff" opacity="0.85"/>)SVG";
}

// ---- 3D eye previews (one eye, shaded like the 3D piece) ----
std::string eye3d(const std::string& id) {
  // Ids are compared in turn and the first match returns. An id that matches none falls through to
  // the screen picture at the end, so a misspelt id yields the wrong artwork and no error.
  if (id == "googly")
    return R"SVG(<circle cx="350" cy="200" r="170" fill="url(#ballg)" stroke="#1c0f1e" stroke-width="10"/><circle cx="390" cy="250" r="88" fill="#141018"/><ellipse cx="285" cy="120" rx="46" ry="28" fill="#ffffff" opacity="0.9"/>)SVG";
  // The lid's control point lies above the canvas at y -10, but the curve itself peaks at 0.5 *
  // 120 + 0.5 * -10 = 55, so it is not cut off. The iris1 gradient is shared with animeEye, so a
  // colour change there shows in both.
  if (id == "anime3d")
    return R"SVG(<ellipse cx="350" cy="200" rx="150" ry="175" fill="url(#ballg)" stroke="#2a1430" stroke-width="10"/><ellipse cx="350" cy="215" rx="95" ry="125" fill="url(#iris1)"/><ellipse cx="350" cy="225" rx="45" ry="62" fill="#1a0b2a"/><ellipse cx="315" cy="160" rx="28" ry="36" fill="#ffffff"/><path d="M190 120 Q350 -10 510 120" fill="none" stroke="#1a0b20" stroke-width="26" stroke-linecap="round"/>)SVG";
  // The lamps sit on the frame between the outer plate and the inner screen, which starts at x 215
  // and y 85.
  if (id == "robot")
    return R"SVG(<rect x="170" y="40" width="360" height="320" rx="60" fill="#5b6478" stroke="#1c1f2a" stroke-width="12"/><rect x="215" y="85" width="270" height="230" rx="36" fill="#0e1424"/><circle cx="350" cy="200" r="70" fill="#3de0ff"/><circle cx="350" cy="200" r="36" fill="#d8fbff"/><circle cx="210" cy="70" r="10" fill="#ff4fb0"/><circle cx="490" cy="70" r="10" fill="#8dff6a"/>)SVG";
  // Built like classicEye, with the circle repeated for the rim light. Changing the radius means
  // changing both circles.
  if (id == "teddy")
    return R"SVG(<circle cx="350" cy="200" r="130" fill="#2a1712" stroke="#120805" stroke-width="10"/><circle cx="350" cy="200" r="130" fill="url(#rim)"/><ellipse cx="305" cy="150" rx="38" ry="30" fill="#ffffff"/><circle cx="390" cy="250" r="14" fill="#ffffff" opacity="0.8"/>)SVG";
  if (id == "puppy")
    return R"SVG(<ellipse cx="350" cy="210" rx="160" ry="170" fill="#3b2414" stroke="#150a05" stroke-width="10"/><ellipse cx="350" cy="220" rx="100" ry="110" fill="#140a06"/><circle cx="300" cy="150" r="44" fill="#ffffff"/><circle cx="400" cy="270" r="22" fill="#ffffff"/><circle cx="260" cy="250" r="10" fill="#ffffff" opacity="0.7"/>)SVG";
  // The highlight turns about its own centre, (270, 120), so it tilts without moving. If the
  // ellipse is moved, the rotation centre must move too.
  if (id == "love")
    return R"SVG(<path d="M350 360 C120 230 150 40 270 50 C320 55 345 95 350 120 C355 95 380 55 430 50 C550 40 580 230 350 360 Z" fill="#ff3d7f" stroke="#7a0a33" stroke-width="12" stroke-linejoin="round"/><ellipse cx="270" cy="120" rx="40" ry="26" fill="#ffffff" opacity="0.85" transform="rotate(-25 270 120)"/>)SVG";
  // The path alternates five outer and five inner points, symmetric about x 350. Round joins keep
  // the outline from growing long spikes at the tips.
  if (id == "star")
    return R"SVG(<path d="M350 25 L398 145 L528 150 L427 232 L462 358 L350 287 L238 358 L273 232 L172 150 L302 145 Z" fill="#ffd84a" stroke="#8a5a00" stroke-width="12" stroke-linejoin="round"/><circle cx="350" cy="200" r="40" fill="#3a2400"/><circle cx="336" cy="186" r="12" fill="#ffffff"/>)SVG";
  // The slit's controls are 35 to either side, which gives a pupil 35 wide. It shares iris3 with
  // catBase.
  if (id == "dragon")
    return R"SVG(<ellipse cx="350" cy="200" rx="185" ry="150" fill="url(#iris3)" stroke="#2c3b10" stroke-width="12"/><path d="M350 60 Q385 200 350 340 Q315 200 350 60 Z" fill="#120a04"/><path d="M170 150 Q350 20 540 140" fill="none" stroke="#2c3b10" stroke-width="26" stroke-linecap="round"/>)SVG";
  // Each arc ends one radius across and one radius up or down from its start, so with the
  // large-arc flag it covers three quarters of a circle. Radii growing from 12 to 108 turn the
  // chain into widening loops. Offsets and radius must change together or the arcs lose that
  // shape.
  if (id == "dizzy")
    return R"SVG(<circle cx="350" cy="200" r="170" fill="url(#ballg)" stroke="#1c0f1e" stroke-width="10"/><path d="M350 200 m0 -12 a12 12 0 1 1 -12 12 a24 24 0 1 1 24 24 a36 36 0 1 1 -36 -36 a60 60 0 1 1 60 60 a84 84 0 1 1 -84 -84 a108 108 0 1 1 108 108" fill="none" stroke="#1c0f1e" stroke-width="14" stroke-linecap="round"/>)SVG";
  // Has the same eyeball as ballpupil below and adds an iris; an edit to the ball's shape or
  // shading belongs in both.
  if (id == "ball")
    return R"SVG(<circle cx="350" cy="200" r="170" fill="url(#ballg)" stroke="#1c0f1e" stroke-width="8"/><circle cx="350" cy="210" r="90" fill="#3b2b6b"/><circle cx="350" cy="210" r="50" fill="#0e0818"/><ellipse cx="300" cy="150" rx="34" ry="24" fill="#ffffff"/>)SVG";
  if (id == "ballpupil")
    return R"SVG(<circle cx="350" cy="200" r="170" fill="url(#ballg)" stroke="#1c0f1e" stroke-width="8"/><circle cx="350" cy="200" r="62" fill="#0e0818"/><circle cx="326" cy="176" r="18" fill="#ffffff"/>)SVG";
  // screen
  return R"SVG(<rect x="140" y="60" width="420" height="280" rx="40" fill="#1b1f2e" stroke="#0a0c14" stroke-width="12"/><rect x="175" y="95" width="350" height="210" rx="18" fill="#0b2a22"/>
<g fill="#6affc0"><rect x="290" y="140" width="40" height="40" rx="6"/><rect x="330" y="140" width="40" height="40" rx="6"/><rect x="290" y="180" width="40" height="40" rx="6"/><rect x="330" y="180" width="40" height="40" rx="6"/><rect x="250" y="160" width="40" height="40" rx="6" opacity="0.5"/><rect x="370" y="160" width="40" height="40" rx="6" opacity="0.5"/></g>)SVG";
}

// ---- mouths ----
std::string mouth(const std::string& id) {
  // Works like eye3d: the first matching id returns, and an unknown one ends at the stitched
  // mouth. The parting line is a separate open curve over one filled lip shape.
  if (id == "lipspink")
    return R"SVG(<path d="M120 200 Q220 110 300 135 Q350 150 400 135 Q480 110 580 200 Q480 320 350 320 Q220 320 120 200 Z" fill="#f56b9c" stroke="#9a2355" stroke-width="10"/><path d="M130 200 Q350 230 570 200" fill="none" stroke="#9a2355" stroke-width="10" stroke-linecap="round"/><ellipse cx="300" cy="250" rx="60" ry="16" fill="#ffffff" opacity="0.5"/>)SVG";
  if (id == "lipswide")
    return R"SVG(<path d="M60 200 Q200 130 300 150 Q350 160 400 150 Q500 130 640 200 Q500 290 350 290 Q200 290 60 200 Z" fill="#7a1838" stroke="#3a0515" stroke-width="10"/><path d="M70 200 Q350 225 630 200" fill="none" stroke="#3a0515" stroke-width="10" stroke-linecap="round"/><ellipse cx="290" cy="245" rx="70" ry="12" fill="#ffffff" opacity="0.35"/>)SVG";
  // Eight blocks step 50 units in x while their y goes 150, 175, 195, 200 and back again, which
  // bends the row into a smile.
  if (id == "robot")
    return R"SVG(<rect x="110" y="110" width="480" height="180" rx="40" fill="#1b1f2e" stroke="#0a0c14" stroke-width="12"/><g fill="#3de0ff"><rect x="160" y="150" width="40" height="40" rx="8"/><rect x="210" y="175" width="40" height="40" rx="8"/><rect x="260" y="195" width="40" height="40" rx="8"/><rect x="310" y="200" width="40" height="40" rx="8"/><rect x="360" y="200" width="40" height="40" rx="8"/><rect x="410" y="195" width="40" height="40" rx="8"/><rect x="460" y="175" width="40" height="40" rx="8"/><rect x="510" y="150" width="40" height="40" rx="8"/></g>)SVG";
  // The bars inherit stroke and round caps from their group. The caps add half the 18-wide stroke
  // at each end, so a bar from y 150 to 250 shows from 141 to 259.
  if (id == "grille")
    return R"SVG(<rect x="120" y="100" width="460" height="200" rx="50" fill="#8d96a8" stroke="#3a404c" stroke-width="12"/><g stroke="#2a2f3a" stroke-width="18" stroke-linecap="round"><path d="M190 150 V250"/><path d="M250 150 V250"/><path d="M310 150 V250"/><path d="M370 150 V250"/><path d="M430 150 V250"/><path d="M490 150 V250"/></g><rect x="130" y="108" width="440" height="30" rx="15" fill="#ffffff" opacity="0.35"/>)SVG";
  // At the middle the upper half's bottom edge is at y 202.5 and the lower half's top edge at
  // 212.5. Their 10-wide strokes therefore just meet at 207.5; moving either half opens a gap or
  // an overlap.
  if (id == "beak")
    return R"SVG(<path d="M100 190 Q350 60 600 190 Q350 215 100 190 Z" fill="#ffa733" stroke="#9a5200" stroke-width="10" stroke-linejoin="round"/><path d="M120 200 Q350 320 580 200 Q350 225 120 200 Z" fill="#ff8a1f" stroke="#9a5200" stroke-width="10" stroke-linejoin="round"/><ellipse cx="290" cy="140" rx="14" ry="8" fill="#9a5200"/><ellipse cx="410" cy="140" rx="14" ry="8" fill="#9a5200"/>)SVG";
  // The teeth come after the tongue so that they stay in front of it. Four point down from the
  // upper edge and two point up from y 320.
  if (id == "monster")
    return R"SVG(<path d="M80 150 Q350 110 620 150 Q560 340 350 340 Q140 340 80 150 Z" fill="#2a0a22" stroke="#4f8f2a" stroke-width="16" stroke-linejoin="round"/><path d="M260 300 Q350 250 440 300 Q350 340 260 300 Z" fill="#e0456b"/><g fill="#fffbe8" stroke="#b9b08a" stroke-width="4"><path d="M130 160 L160 230 L190 160 Z"/><path d="M230 150 L255 205 L280 150 Z"/><path d="M420 150 L445 205 L470 150 Z"/><path d="M510 160 L540 230 L570 160 Z"/><path d="M200 320 L225 270 L250 320 Z"/><path d="M450 320 L475 270 L500 320 Z"/></g>)SVG";
  // The row of teeth is a thick stroke following the upper lip, not a filled shape. The second
  // fang is the first reflected about x 350: 230, 250 and 270 become 470, 450 and 430.
  if (id == "dracula")
    return R"SVG(<path d="M130 180 Q350 120 570 180 Q350 300 130 180 Z" fill="#3a0612" stroke="#8a0f2a" stroke-width="18" stroke-linejoin="round"/><path d="M150 182 Q350 150 550 182" fill="none" stroke="#fff8ee" stroke-width="20"/><path d="M230 175 L250 250 L270 172 Z" fill="#fff8ee" stroke="#c9bfa8" stroke-width="4"/><path d="M430 172 L450 250 L470 175 Z" fill="#fff8ee" stroke="#c9bfa8" stroke-width="4"/>)SVG";
  // The teeth are 6 apart around x 350. Their 5-wide outlines take 2.5 from each side, leaving a
  // gap 1 unit wide.
  if (id == "bigtooth")
    return R"SVG(<path d="M120 160 Q350 130 580 160 Q520 330 350 330 Q180 330 120 160 Z" fill="#4a0f1c" stroke="#c2455a" stroke-width="16" stroke-linejoin="round"/><rect x="285" y="150" width="62" height="90" rx="14" fill="#fffdf4" stroke="#c9bfa8" stroke-width="5"/><rect x="353" y="150" width="62" height="90" rx="14" fill="#fffdf4" stroke="#c9bfa8" stroke-width="5"/><path d="M260 300 Q350 260 440 300 Q350 330 260 300 Z" fill="#ef768b"/>)SVG";
  if (id == "kawaii")
    return R"SVG(<path d="M200 170 Q240 250 300 220 Q350 190 350 160 Q350 190 400 220 Q460 250 500 170" fill="none" stroke="#1c0f1e" stroke-width="20" stroke-linecap="round" stroke-linejoin="round"/><path d="M300 222 Q350 330 400 222 Q350 200 300 222 Z" fill="#ff7a9a" stroke="#1c0f1e" stroke-width="12"/>)SVG";
  // The brackets' heights follow the wire, which dips from y 200 at its ends to 190 in the middle:
  // the two inner brackets start at 179 and are 22 high, so they centre on 190. If the wire's
  // curve changes, they need moving.
  if (id == "braces")
    return R"SVG(<path d="M110 170 Q350 130 590 170 Q520 320 350 320 Q180 320 110 170 Z" fill="#4a0f1c" stroke="#d9506a" stroke-width="16" stroke-linejoin="round"/><path d="M150 175 Q350 150 550 175 L530 230 Q350 210 170 230 Z" fill="#fffdf4"/><path d="M170 200 Q350 180 530 200" fill="none" stroke="#9ea3ab" stroke-width="8"/><g fill="#c7ccd6" stroke="#6b717d" stroke-width="3"><rect x="195" y="187" width="22" height="22" rx="4"/><rect x="255" y="182" width="22" height="22" rx="4"/><rect x="315" y="179" width="22" height="22" rx="4"/><rect x="375" y="179" width="22" height="22" rx="4"/><rect x="435" y="182" width="22" height="22" rx="4"/><rect x="490" y="187" width="22" height="22" rx="4"/></g>)SVG";
  // The teeth are a dash pattern, 12 on and 12 off, along a stroke laid over the wider tape, so
  // they follow the curve without being placed one by one. The pull tab starts at y 215, inside
  // the slider that ends at 220, so the two join.
  if (id == "zipper")
    return R"SVG(<path d="M110 200 Q350 170 590 200" fill="none" stroke="#4a4f5c" stroke-width="44" stroke-linecap="round"/><path d="M120 200 Q350 170 580 200" fill="none" stroke="#c7ccd6" stroke-width="22" stroke-dasharray="12 12"/><rect x="540" y="180" width="50" height="40" rx="8" fill="#d9b64a" stroke="#7a5a10" stroke-width="6"/><rect x="555" y="215" width="22" height="70" rx="10" fill="#d9b64a" stroke="#7a5a10" stroke-width="6"/>)SVG";
  // stitch (rag doll)
  return R"SVG(<path d="M130 200 Q350 270 570 200" fill="none" stroke="#3a2030" stroke-width="16" stroke-linecap="round"/><g stroke="#3a2030" stroke-width="12" stroke-linecap="round"><path d="M170 175 L190 245"/><path d="M240 195 L255 265"/><path d="M315 205 L322 275"/><path d="M385 205 L378 275"/><path d="M460 195 L445 265"/><path d="M530 175 L510 245"/></g>)SVG";
}

// The small curves at the corners mirror each other about x 350, so an edit to one needs its
// counterpart: 185, 195 and 210 pair with 515, 505 and 490.
const char* kClassicRest = R"SVG(<path d="M200 180 Q350 290 500 180" fill="none" stroke="#2a1018" stroke-width="26" stroke-linecap="round"/><path d="M185 170 Q195 185 210 188" fill="none" stroke="#2a1018" stroke-width="14" stroke-linecap="round"/><path d="M515 170 Q505 185 490 188" fill="none" stroke="#2a1018" stroke-width="14" stroke-linecap="round"/>)SVG";
// A single open stroke; the round join softens the sharp turn at (350, 180) where the two halves
// meet.
const char* kLipsRest = R"SVG(<path d="M190 175 Q230 260 290 235 Q340 210 350 180 Q360 210 410 235 Q470 260 510 175" fill="none" stroke="#2a1018" stroke-width="24" stroke-linecap="round" stroke-linejoin="round"/>)SVG";
// This art brings its own gradient. Because pngFile puts kDefs in front of it, the id must differ
// from the ones there. The gradient is fitted to each shape's own box, so the upper and lower lip
// are shaded separately.
const char* kBigLipsPreview = R"SVG(<defs><radialGradient id="lip" cx="0.45" cy="0.35" r="0.8"><stop offset="0" stop-color="#ff6b6b"/><stop offset="1" stop-color="#a3142a"/></radialGradient></defs>
<path d="M90 200 Q190 90 290 120 Q350 140 410 120 Q510 90 610 200 Q350 215 90 200 Z" fill="url(#lip)" stroke="#5a0814" stroke-width="10" stroke-linejoin="round"/>
<path d="M95 205 Q350 225 605 205 Q520 340 350 345 Q180 340 95 205 Z" fill="url(#lip)" stroke="#5a0814" stroke-width="10" stroke-linejoin="round"/>
<ellipse cx="300" cy="275" rx="80" ry="20" fill="#ffffff" opacity="0.45"/><ellipse cx="250" cy="140" rx="40" ry="10" fill="#ffffff" opacity="0.4"/>)SVG";
// Painted from back to front: lips, dark opening, teeth, tongue, highlight. The tongue ends at y
// 294, just within the opening's 297.
const char* kRoundLipsPreview = R"SVG(<ellipse cx="350" cy="200" rx="230" ry="150" fill="#f04c58" stroke="#8a1420" stroke-width="10"/>
<ellipse cx="350" cy="205" rx="160" ry="92" fill="#200810"/>
<path d="M205 160 Q350 120 495 160 L480 190 Q350 160 220 190 Z" fill="#fff9ec"/>
<ellipse cx="350" cy="262" rx="95" ry="32" fill="#ef768b"/>
<ellipse cx="270" cy="95" rx="70" ry="18" fill="#ffffff" opacity="0.4"/>)SVG";
// Drawn for a canvas 760 wide, with its middle at x 380. Writing it at the default width, or
// passing it through mirrored, would put it off centre.
const char* kMouthBmp = R"SVG(<defs><linearGradient id="lipv" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#e8404e"/><stop offset="1" stop-color="#a81c2c"/></linearGradient></defs>
<path d="M110 200 Q230 110 330 140 Q380 155 430 140 Q530 110 650 200 Q380 215 110 200 Z" fill="url(#lipv)" stroke="#6a0c16" stroke-width="9" stroke-linejoin="round"/>
<path d="M115 203 Q380 222 645 203 Q560 310 380 315 Q200 310 115 203 Z" fill="url(#lipv)" stroke="#6a0c16" stroke-width="9" stroke-linejoin="round"/>
<ellipse cx="330" cy="262" rx="70" ry="15" fill="#ffffff" opacity="0.4"/>)SVG";

// The shared gradients go into each document, used or not, because a url(#...) reference in the
// artwork is resolved within its own file.
void svgFile(Out& out, const std::string& path, const std::string& body) { out.write(path, svgDoc(W, Hh, std::string(kDefs) + "\n" + body)); }
void pngFile(Out& out, const std::string& path, const std::string& body, int w = W, int h = Hh) {
  // The same w and h set the view box and the raster size, so one drawing unit becomes one pixel.
  out.write(path, encodePng(rasteriseSvg(svgDoc(w, h, std::string(kDefs) + "\n" + body), w, h)));
}

// The big-lips mouth: lips, interior, teeth and tongue in one mesh with seven shape keys.
Doc bigLips() {
  Material lips = mat("Lips", "#e0505a", 0.28f), teeth = mat("Teeth", "#fbf9f4", 0.35f), tongue = mat("Tongue", "#f0a0aa", 0.45f),
           interior = mat("Interior", "#55161f", 0.85f);
  // Looping over pointers changes the four materials themselves; looping over the values would
  // only alter copies. It has to happen before they are passed to d.material below.
  for (Material* m : {&lips, &teeth, &tongue, &interior}) m->doubleSided = true;
  // Builds one lip as a tube along 29 points, from x -0.15 to 0.15, with a radius for each point.
  // path and rad must stay the same length.
  auto lip = [](bool upper) {
    std::vector<V3> path;
    std::vector<float> rad;
    for (int i = 0; i <= 28; ++i) {
      float t = i / 28.f, x = -0.15f + 0.3f * t;
      // The cosine shapes the upper lip's bow: the value is 0.030 at the middle, 0.024 at x 0.05
      // and 0.022 at x 0.1. It fades out towards the corners, while the lower lip keeps a constant
      // -0.03.
      float bow = upper ? 0.024f + 0.006f * std::cos(x / 0.15f * kPi * 1.5f) * (1 - std::fabs(x) / 0.15f) : -0.03f;
      // Dividing by 0.16 rather than the half width 0.15 keeps the base of the root positive at
      // the corners: 1 - 0.9375 = 0.0625, whose root scales the height by 0.25. A negative base
      // would give NaN.
      float y = bow * std::pow(1 - std::fabs(x) / 0.16f, 0.5f);
      // Depth falls from 0.043 at the middle to 0.031 at the corners, which curves the lips
      // backwards.
      path.push_back({x, y, 0.043f - 0.012f * (x / 0.15f) * (x / 0.15f)});
      // The 0.08 floor keeps the corners from thinning away. At x 0.15 it takes effect, and the
      // upper radius comes to about 0.0077, against 0.021 at the middle.
      rad.push_back((upper ? 0.017f : 0.022f) * std::pow(std::max(0.08f, 1 - (x / 0.152f) * (x / 0.152f)), 0.6f) + 0.004f);
    }
    return tube(path, rad, 20);
  };
  Mesh ml = lip(true);
  ml.append(lip(false));
  Mesh mi = ellipsoid({0, -0.002f, 0.028f}, {0.14f, 0.026f, 0.012f}, 28, 12);
  Mesh mt = superEllipsoid({0, 0.012f, 0.035f}, {0.085f, 0.011f, 0.008f}, 0.4f, 0.6f, 28, 10);
  mt.append(superEllipsoid({0, -0.017f, 0.033f}, {0.075f, 0.009f, 0.008f}, 0.4f, 0.6f, 28, 10));
  Mesh mg = ellipsoid({0, -0.016f, 0.03f}, {0.06f, 0.01f, 0.02f}, 20, 10);
  // The number marks what a mesh is, for the shape keys below: 0 lips, 1 teeth, 2 tongue, 3
  // interior. Pointers are stored so that the keys are added to the meshes themselves.
  std::vector<std::pair<Mesh*, int>> parts{{&ml, 0}, {&mi, 3}, {&mt, 1}, {&mg, 2}};
  // Each mesh gets the same seven keys in the same order, even where a key does not move it,
  // because glTF requires the primitives of one mesh to have matching morph targets.
  for (auto [m, kind] : parts) {
    // Upper and lower are told apart by a vertex's rest height, not by the lip it belongs to.
    auto lower = [&](V3 p) { return p.y < 0.004f; };
    m->addMorph("Open", [&](V3 p) {
      // The lower side drops 0.05 and the upper rises 0.012. The interior splits at y 0 instead
      // and moves slightly less.
      float dy = lower(p) ? -0.05f : 0.012f;
      if (kind == 3) dy = p.y < 0 ? -0.045f : 0.01f;
      // The movement fades sideways but does not vanish: at x 0.15 the factor is 0.625, so the
      // lower side still drops about 0.031.
      return p + V3{0, dy * (1 - 0.4f * std::fabs(p.x) / 0.16f), 0};
    });
    // The square keeps the middle still and puts the motion at the corners. At x 0.075 c is 0.25
    // and the lift 0.007; at 0.15 it is 0.028, with 0.012 outwards and 0.006 back.
    m->addMorph("Smile", [&](V3 p) { float c = std::pow(std::fabs(p.x) / 0.15f, 2.f); return p + V3{p.x * 0.08f * c, 0.028f * c, -0.006f * c}; });
    m->addMorph("Frown", [&](V3 p) { float c = std::pow(std::fabs(p.x) / 0.15f, 2.f); return p + V3{0, -0.026f * c, 0}; });
    // Narrows the mouth to 55%, so x 0.15 becomes 0.0825, and pushes the middle forward by 0.022,
    // fading to almost nothing at the corners.
    m->addMorph("Pucker", [&](V3 p) { return V3{p.x * 0.55f, p.y * 1.15f, p.z + 0.022f * (1 - std::fabs(p.x) / 0.16f)}; });
    m->addMorph("Wide", [&](V3 p) { return V3{p.x * 1.25f, p.y * 0.9f, p.z}; });
    m->addMorph("TeethShow", [&](V3 p) {
      // The lips part by 0.014 each way at the middle, fading to under 0.001 at x 0.15, and the
      // teeth move forward by 0.006. Tongue and interior come back unchanged.
      if (kind == 0) return p + V3{0, (lower(p) ? -0.014f : 0.014f) * (1 - std::fabs(p.x) / 0.16f), 0.004f};
      if (kind == 1) return p + V3{0, 0, 0.006f};
      return p;
    });
    // Tilts the mouth as a shear: the corner at x 0.15 drops by 0.022, the opposite one rises by
    // as much, and the middle stays.
    m->addMorph("Asymmetry", [&](V3 p) { return V3{p.x, p.y - 0.022f * p.x / 0.15f, p.z}; });
  }
  Doc d;
  int root = d.node("Wobblet_BigLips");
  // The meshes are copied into the primitives here, so the shape keys must already be on them.
  d.meshNode("BigLips", root, {{ml, d.material(lips)}, {mt, d.material(teeth)}, {mg, d.material(tongue)}, {mi, d.material(interior)}});
  return d;
}

}  // namespace

// Writes the whole set through out. The ids in the lists below serve both as part of the file name
// and as the key to the artwork, so renaming one also means changing its test in eye3d or mouth.
void makeFacePieces(Out& out) {
  const std::string P = "/face-pieces/";
  struct Art {
    const char* id;
    std::string (*draw)();
  };
  for (Art a : {Art{"classic", classicEye}, Art{"anime", animeEye}, Art{"gradient", gradientEye}}) {
    // Only the left eye is drawn; the right is the same artwork flipped.
    pngFile(out, P + "eye-" + a.id + "-left.png", a.draw());
    pngFile(out, P + "eye-" + a.id + "-right.png", mirrored(a.draw()));
  }
  struct Split {
    const char* id;
    std::string (*base)();
    std::string (*pupil)();
  };
  for (Split s : {Split{"round", roundBase, roundPupil}, Split{"cat", catBase, catPupil}, Split{"sparkle", sparkleBase, sparklePupil}}) {
    for (const char* side : {"left", "right"}) {
      // The conversion to std::string makes this compare text; comparing the two char pointers
      // directly would compare addresses.
      bool right = std::string(side) == "right";
      auto m = [&](const std::string& b) { return right ? mirrored(b) : b; };
      svgFile(out, P + "eye-" + s.id + "-" + side + "-base.svg", m(s.base()));
      svgFile(out, P + "eye-" + s.id + "-" + side + "-pupil.svg", m(s.pupil()));
      // The pupil follows the base so that it is painted on top, and the joined text is mirrored
      // as a whole. This combined picture comes on top of the separate layers, giving three files
      // per side.
      svgFile(out, P + "eye-" + s.id + "-" + side + ".svg", m(s.base() + "\n" + s.pupil()));
    }
  }
  // These previews have no left and right version. screen has no test of its own in eye3d and is
  // reached as the fallback.
  for (const char* id : {"googly", "anime3d", "robot", "teddy", "puppy", "love", "star", "dragon", "dizzy", "ball", "ballpupil", "screen"})
    svgFile(out, P + "eye-" + id + ".svg", eye3d(id));
  // The prefix keeps ids used in both lists apart, such as eye-robot.svg and mouth-robot.svg.
  // stitch is reached as the fallback in mouth.
  for (const char* id : {"lipspink", "lipswide", "robot", "grille", "beak", "monster", "dracula", "bigtooth", "kawaii", "braces", "zipper", "stitch"})
    svgFile(out, P + "mouth-" + id + ".svg", mouth(id));
  pngFile(out, P + "mouth-rest-classic.png", kClassicRest);
  pngFile(out, P + "mouth-rest-lips.png", kLipsRest);
  pngFile(out, P + "big-lips-preview.png", kBigLipsPreview);
  pngFile(out, P + "round-lips-preview.png", kRoundLipsPreview);
  // The size is passed explicitly because this artwork is 760 wide, not 700.
  pngFile(out, P + "mouth-visemes/mouth_bmp.png", kMouthBmp, 760, 400);
  out.write(P + "mouth-3d/Wobblet-big-lips.glb", bigLips().glb());
}

}  // namespace cg
