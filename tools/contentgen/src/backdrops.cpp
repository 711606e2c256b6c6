// Virtual backgrounds (1280 x 720) and cover images (1200 x 600, transparent above the prop), and
// the preset pictures scenes can name (backgrounds 1920 x 1080, the cart cover 1200 x 600).
#include "content.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace cg {

namespace {

// Formats a number for an SVG attribute. precision(5) counts significant digits, not decimals, so
// 1234.567 becomes "1234.6" and 0.35 stays "0.35". From 100000 upward the stream would switch to
// exponent form, but the coordinates built here stay within a few thousand.
std::string f(float v) {
  std::ostringstream o;
  o.precision(5);
  o << v;
  return o.str();
}

// Returns only the inner SVG elements, with no root element; makeBackdrops hands them to svgDoc
// with the 1280 x 720 size these coordinates assume. The other picture functions follow the same
// contract.
std::string beach() {
  // Later shapes cover earlier ones, so the order runs from far to near: the sea ends at y 560 but
  // the sand path, starting near 520, hides its lower edge. The palm is drawn around its own foot
  // and moved by translate(150 640); its leaves all start at (95, -330), where the trunk ends,
  // which is (245, 310) on the canvas. Move the trunk tip and the leaves must follow.
  std::string s = R"SVG(<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#5cc6ff"/><stop offset="1" stop-color="#d8f3ff"/></linearGradient>
<linearGradient id="sea" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1f9fd0"/><stop offset="1" stop-color="#5fd6e8"/></linearGradient>
<linearGradient id="sand" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffe6ae"/><stop offset="1" stop-color="#f2c97e"/></linearGradient>
<radialGradient id="sun"><stop offset="0" stop-color="#fff6c2"/><stop offset="0.45" stop-color="#ffe27a"/><stop offset="1" stop-color="#ffe27a" stop-opacity="0"/></radialGradient>
</defs>
<rect width="1280" height="720" fill="url(#sky)"/>
<circle cx="980" cy="150" r="170" fill="url(#sun)"/>
<circle cx="980" cy="150" r="62" fill="#fff3b0"/>
<g fill="#ffffff" opacity="0.92">
<ellipse cx="220" cy="120" rx="90" ry="34"/><ellipse cx="280" cy="100" rx="70" ry="40"/><ellipse cx="330" cy="126" rx="80" ry="28"/>
<ellipse cx="640" cy="80" rx="70" ry="24"/><ellipse cx="690" cy="66" rx="52" ry="30"/><ellipse cx="740" cy="84" rx="60" ry="22"/>
</g>
<rect y="360" width="1280" height="200" fill="url(#sea)"/>
<g fill="none" stroke="#ffffff" stroke-width="6" stroke-linecap="round" opacity="0.55">
<path d="M80 410 q30 -14 60 0 t60 0"/><path d="M420 440 q30 -14 60 0 t60 0"/><path d="M820 400 q30 -14 60 0 t60 0"/><path d="M1060 470 q30 -14 60 0 t60 0"/><path d="M260 500 q30 -14 60 0 t60 0"/>
</g>
<path d="M0 520 Q320 470 640 510 T1280 500 V720 H0 Z" fill="url(#sand)"/>
<path d="M0 540 Q320 492 640 532 T1280 522" fill="none" stroke="#ffffff" stroke-width="10" opacity="0.6"/>
<g transform="translate(150 640)">
<path d="M0 0 C10 -120 40 -230 95 -330" stroke="#9a6335" stroke-width="30" fill="none" stroke-linecap="round"/>
<path d="M0 0 C10 -120 40 -230 95 -330" stroke="#b77a45" stroke-width="30" fill="none" stroke-dasharray="6 22"/>
<g fill="#3fb24a" stroke="#2c8a36" stroke-width="4">
<path d="M95 -330 C20 -380 -60 -360 -110 -300 C-40 -330 20 -330 95 -330 Z"/>
<path d="M95 -330 C160 -400 260 -390 300 -330 C230 -350 160 -345 95 -330 Z"/>
<path d="M95 -330 C60 -420 110 -470 170 -480 C130 -430 110 -390 95 -330 Z"/>
<path d="M95 -330 C140 -300 190 -250 200 -190 C160 -250 130 -290 95 -330 Z"/>
<path d="M95 -330 C40 -300 0 -250 -10 -200 C30 -250 60 -290 95 -330 Z"/>
</g>
<circle cx="90" cy="-318" r="15" fill="#7a4a26"/><circle cx="110" cy="-312" r="14" fill="#7a4a26"/>
</g>
<g transform="translate(1040 600)">
<path d="M0 0 L12 -200" stroke="#ffffff" stroke-width="8"/>
<path d="M-140 -170 Q12 -290 160 -170 Z" fill="#ff5a7a"/>
<path d="M-140 -170 Q-90 -250 12 -268 Q-40 -230 -60 -170 Z" fill="#ffffff"/>
<path d="M160 -170 Q120 -250 12 -268 Q70 -230 84 -170 Z" fill="#ffffff"/>
</g>
<g fill="#f9a65c"><ellipse cx="860" cy="640" rx="60" ry="14" opacity="0.35"/></g>
<g transform="translate(820 620)"><path d="M0 0 l30 -20 l30 20 z" fill="#ff8a5c"/><circle cx="30" cy="-6" r="6" fill="#ffd84a"/></g>
)SVG";
  return s;
}

// Mixes fixed markup with generated shapes. The order matters: light beams, dark floor, tiles,
// ball, sparkles. The beams all start at (640, 150), the centre of the ball, so the ball drawn
// later hides the point where they meet.
std::string disco() {
  std::string s = R"SVG(<defs>
<radialGradient id="room" cx="0.5" cy="0.3" r="0.9"><stop offset="0" stop-color="#5a1a78"/><stop offset="1" stop-color="#160522"/></radialGradient>
<radialGradient id="ball" cx="0.38" cy="0.35" r="0.7"><stop offset="0" stop-color="#ffffff"/><stop offset="0.5" stop-color="#c9c3dd"/><stop offset="1" stop-color="#6f6790"/></radialGradient>
<linearGradient id="beam" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff" stop-opacity="0.55"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/></linearGradient>
<clipPath id="ballclip"><circle cx="640" cy="150" r="86"/></clipPath>
</defs>
<rect width="1280" height="720" fill="url(#room)"/>
<g opacity="0.5">
<path d="M640 150 L120 720 L330 720 Z" fill="#ff4fb0"/>
<path d="M640 150 L520 720 L700 720 Z" fill="#3de0ff"/>
<path d="M640 150 L900 720 L1100 720 Z" fill="#ffd84a"/>
<path d="M640 150 L1280 420 L1280 560 Z" fill="#8dff6a"/>
<path d="M640 150 L0 380 L0 520 Z" fill="#7d6bff"/>
</g>
<path d="M0 520 L1280 520 L1280 720 L0 720 Z" fill="#1d0830"/>
)SVG";
  // perspective dance floor tiles
  const char* tiles[] = {"#ff4fb0", "#3de0ff", "#ffd84a", "#8dff6a", "#a77bff"};
  // Rows run from the far edge of the floor (r = 0) to the near one (r = 4).
  for (int r = 0; r < 5; ++r) {
    // The squared term makes rows deeper towards the viewer. Each y1 uses the same formula as the
    // next row's y0, so rows meet without gaps: the edges fall at 520, 540, 576, 628 and 696.
    float y0 = 520 + 200.f * (r / 5.f) * (r / 5.f) + 12 * r, y1 = 520 + 200.f * ((r + 1) / 5.f) * ((r + 1) / 5.f) + 12 * (r + 1);
    // The last row would end at 520 + 200 + 60 = 780, below the picture, so it is cut to 720. This
    // must happen before X is called, because the tile's width depends on y1.
    y1 = std::min(y1, 720.f);
    // Cell c spans the column edges c to c + 1, so -8 to 7 gives edges -8 to 8, even on both sides
    // of x = 640.
    for (int c = -8; c < 8; ++c) {
      // Maps a column edge to x at a given height. The scale grows from 0.6 at y 520 to 2.2 at y
      // 720, so a tile is 48 wide at the back and 176 at the front. As x is linear in y, each
      // column edge runs straight through all rows. The tiles fill the full 1280 width only from
      // about y 570 down; above that the dark floor shows at the sides.
      auto X = [&](float col, float y) { return 640 + col * 80 * (0.6f + 1.6f * (y - 520) / 200); };
      // In C++ the remainder of a negative number is negative or zero, so 5 is added before the
      // second % to keep the index in 0 to 4. For r = 0, c = -8: -24 % 5 is -4, plus 5 gives 1.
      // Steps of 3 per column and 7 per row mean that tiles sharing an edge never share a colour.
      std::string col = tiles[((r * 7 + c * 3) % 5 + 5) % 5];
      // Corners go far left, far right, near right, near left. Opacity takes one of 0.35, 0.47 or
      // 0.59; the + 16 keeps the sum positive, since c goes down to -8, so % 3 cannot turn
      // negative.
      s += "<path d=\"M" + f(X(c, y0)) + " " + f(y0) + " L" + f(X(c + 1, y0)) + " " + f(y0) + " L" + f(X(c + 1, y1)) + " " + f(y1) + " L" +
           f(X(c, y1)) + " " + f(y1) + " Z\" fill=\"" + col + "\" opacity=\"" + f(0.35f + 0.12f * ((r + c + 16) % 3)) +
           "\" stroke=\"#1d0830\" stroke-width=\"4\"/>\n";
    }
  }
  // The clip circle has the same centre and radius as the ball, so grid lines stop at its rim. The
  // group opened here stays open for the two loops below and is closed after them.
  s += R"SVG(<path d="M640 0 V64" stroke="#bbb3d6" stroke-width="6"/>
<circle cx="640" cy="150" r="86" fill="url(#ball)"/>
<g clip-path="url(#ballclip)" stroke="#4e4670" stroke-width="3" opacity="0.55" fill="none">
)SVG";
  // Vertical grid lines, drawn as ellipses that narrow as if turning round the sphere: rx is 86
  // for i = 0 and about 21 for i = 4. The angle stays below a quarter turn (4 * 0.33 = 1.32), so
  // rx never becomes negative. Cosine is even, so i and -i land on the same curve.
  for (int i = -4; i <= 4; ++i) s += "<ellipse cx=\"640\" cy=\"150\" rx=\"" + f(86 * std::cos(i * 0.33f)) + "\" ry=\"86\"/>\n";
  // Horizontal grid lines from y 70 to 230, 20 apart. At 200 units they are longer than the ball's
  // 172 diameter and rely on the clip to trim them.
  for (int i = -4; i <= 4; ++i) s += "<path d=\"M540 " + f(150 + i * 20) + " H740\"/>\n";
  // Ends the clipped grid group before the sparkles start; inside it they would be cut off at the
  // ball's rim.
  s += "</g>\n<g fill=\"#ffffff\">\n";
  // The constant seed is part of the picture: another seed, or another number of draws per
  // sparkle, moves the shapes.
  Rng r(5);
  for (int i = 0; i < 40; ++i) {
    // The declarators are evaluated left to right, so the draws always go x, y, k. Reading next()
    // as a fraction from 0 to 1, a centre lies above y 480 and a tip reaches at most 18 further,
    // which keeps sparkles clear of the floor at 520.
    float x = r.next() * 1280, y = r.next() * 480, k = 3 + r.next() * 6;
    // A four-pointed star: tips lie 2k from the centre and the notches between them k/2 away on
    // both axes, so k = 6 gives 12 and 3. Only one next() call sits in this expression; C++ does
    // not fix the order in which operands of + are evaluated, so a second one could make the
    // result depend on the compiler.
    s += "<path d=\"M" + f(x) + " " + f(y - k * 2) + " L" + f(x + k * 0.5f) + " " + f(y - k * 0.5f) + " L" + f(x + k * 2) + " " + f(y) + " L" +
         f(x + k * 0.5f) + " " + f(y + k * 0.5f) + " L" + f(x) + " " + f(y + k * 2) + " L" + f(x - k * 0.5f) + " " + f(y + k * 0.5f) + " L" +
         f(x - k * 2) + " " + f(y) + " L" + f(x - k * 0.5f) + " " + f(y - k * 0.5f) + " Z\" opacity=\"" + f(0.4f + 0.5f * r.next()) + "\"/>\n";
  }
  // Closes the sparkle group; each group opened in one piece of markup must be closed in a later
  // one.
  s += "</g>\n";
  return s;
}

// The window is three stacked circles of radius 252, 240 and 230, which leave two rings as its
// frame. The first block ends inside the clipped group, so whatever is appended before its closing
// tag shows only within the window.
std::string spaceship() {
  std::string s = R"SVG(<defs>
<linearGradient id="wall" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#2b3566"/><stop offset="1" stop-color="#141a38"/></linearGradient>
<radialGradient id="space" cx="0.5" cy="0.5" r="0.6"><stop offset="0" stop-color="#24164f"/><stop offset="1" stop-color="#07061a"/></radialGradient>
<radialGradient id="planet" cx="0.35" cy="0.3" r="0.8"><stop offset="0" stop-color="#ffb2d9"/><stop offset="1" stop-color="#b2368f"/></radialGradient>
<clipPath id="win"><circle cx="640" cy="300" r="230"/></clipPath>
</defs>
<rect width="1280" height="720" fill="url(#wall)"/>
<g stroke="#3d4a85" stroke-width="4" fill="none">
<path d="M0 120 H1280"/><path d="M0 560 H1280"/><path d="M220 0 V720"/><path d="M1060 0 V720"/>
</g>
<g fill="#5b6aa8">
<circle cx="240" cy="140" r="6"/><circle cx="1040" cy="140" r="6"/><circle cx="240" cy="540" r="6"/><circle cx="1040" cy="540" r="6"/>
</g>
<circle cx="640" cy="300" r="252" fill="#8d98c9"/>
<circle cx="640" cy="300" r="240" fill="#3d4a85"/>
<circle cx="640" cy="300" r="230" fill="url(#space)"/>
<g clip-path="url(#win)">
)SVG";
  // Seeded on its own, so changes to the other pictures leave these stars where they are.
  Rng r(11);
  for (int i = 0; i < 90; ++i) {
    // Centres fill a square from (400, 60) to (880, 540), which is the window's centre (640, 300)
    // plus or minus 240. That just exceeds the glass radius of 230, so stars reach the rim
    // everywhere and the clip removes those in the corners.
    float x = 400 + r.next() * 480, y = 60 + r.next() * 480, k = 1 + r.next() * 2.5f;
    s += "<circle cx=\"" + f(x) + "\" cy=\"" + f(y) + "\" r=\"" + f(k) + "\" fill=\"#ffffff\" opacity=\"" + f(0.5f + 0.5f * r.next()) + "\"/>\n";
  }
  // The whole ring is drawn first, then the planet over it, then a lower arc of the ring again, so
  // the ring seems to pass behind the planet at the top and in front of it below. The clip group
  // closes before the glass highlight and the side panels, which would vanish if left inside it.
  s += R"SVG(<ellipse cx="720" cy="250" rx="170" ry="34" fill="none" stroke="#ffd84a" stroke-width="12" transform="rotate(-16 720 250)" opacity="0.9"/>
<circle cx="720" cy="250" r="92" fill="url(#planet)"/>
<path d="M574 285 A170 34 -16 0 0 866 215" fill="none" stroke="#ffd84a" stroke-width="12" opacity="0.9"/>
<circle cx="520" cy="420" r="36" fill="#7ad7ff"/><circle cx="508" cy="410" r="9" fill="#5bb8e6"/><circle cx="532" cy="432" r="6" fill="#5bb8e6"/>
<path d="M500 160 l30 -8 l-22 22 z" fill="#ffffff" opacity="0.8"/>
</g>
<path d="M460 150 A230 230 0 0 1 590 80" fill="none" stroke="#ffffff" stroke-width="10" stroke-linecap="round" opacity="0.25"/>
<g>
<rect x="60" y="200" width="110" height="260" rx="18" fill="#202a55" stroke="#5b6aa8" stroke-width="4"/>
<circle cx="92" cy="240" r="12" fill="#ff4fb0"/><circle cx="138" cy="240" r="12" fill="#8dff6a"/>
<rect x="82" y="280" width="66" height="10" rx="5" fill="#3de0ff"/><rect x="82" y="304" width="46" height="10" rx="5" fill="#3de0ff" opacity="0.6"/>
<rect x="82" y="328" width="56" height="10" rx="5" fill="#3de0ff" opacity="0.8"/>
<rect x="1110" y="200" width="110" height="260" rx="18" fill="#202a55" stroke="#5b6aa8" stroke-width="4"/>
<circle cx="1165" cy="250" r="26" fill="none" stroke="#ffd84a" stroke-width="6"/><path d="M1165 250 l16 -12" stroke="#ffd84a" stroke-width="6" stroke-linecap="round"/>
<rect x="1132" y="300" width="66" height="10" rx="5" fill="#ff8a5c"/><rect x="1132" y="324" width="40" height="10" rx="5" fill="#ff8a5c" opacity="0.6"/>
</g>
<rect y="600" width="1280" height="120" fill="#10152e"/>
<path d="M0 600 H1280" stroke="#3de0ff" stroke-width="4" opacity="0.6"/>
)SVG";
  return s;
}

// Drawn for 1200 x 600 with no background rectangle, so everything outside the shapes is left
// unpainted. The counter top starts at y 300, and each item on it is moved by translate(x 300) and
// drawn with negative y, so its y = 0 rests on that edge. If the counter moves, those offsets must
// move too.
std::string beachShop() {
  return R"SVG(<defs>
<linearGradient id="wood" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#d8955a"/><stop offset="1" stop-color="#a8642f"/></linearGradient>
</defs>
<rect x="70" y="330" width="1060" height="270" rx="18" fill="url(#wood)" stroke="#5b3a29" stroke-width="8"/>
<g stroke="#8a5536" stroke-width="5" opacity="0.7"><path d="M80 400 H1120"/><path d="M80 470 H1120"/><path d="M80 540 H1120"/></g>
<rect x="40" y="300" width="1120" height="44" rx="16" fill="#f2c97e" stroke="#5b3a29" stroke-width="8"/>
<g stroke="#5b3a29" stroke-width="6">
<rect x="430" y="380" width="340" height="120" rx="22" fill="#fff3d6"/>
</g>
<g font-family="DejaVu Sans" font-weight="bold" font-size="64" text-anchor="middle"><text x="600" y="462" fill="#ff5a7a">BEACH</text></g>
<g transform="translate(180 300)"><path d="M-30 0 L-20 -110 L20 -110 L30 0 Z" fill="#ffe27a" stroke="#5b3a29" stroke-width="6"/><path d="M10 -110 L30 -170" stroke="#ff5a7a" stroke-width="8" stroke-linecap="round"/><circle cx="-4" cy="-96" r="14" fill="#ff8a5c"/></g>
<g transform="translate(300 300)"><circle cx="0" cy="-50" r="50" fill="#7a4a26" stroke="#5b3a29" stroke-width="6"/><path d="M0 -100 L14 -150" stroke="#3de0ff" stroke-width="8" stroke-linecap="round"/><circle cx="-16" cy="-66" r="8" fill="#a8642f"/></g>
<g transform="translate(980 300)"><path d="M-60 0 Q-60 -60 0 -80 Q60 -60 60 0 Z" fill="#3fb24a" stroke="#2c8a36" stroke-width="6"/><path d="M-40 -20 Q0 -70 40 -20" fill="none" stroke="#ffe27a" stroke-width="8" opacity="0.6"/></g>
<g transform="translate(860 300)"><ellipse cx="0" cy="-34" rx="40" ry="34" fill="#ffd84a" stroke="#5b3a29" stroke-width="6"/><path d="M0 -68 q6 -14 18 -16" stroke="#3fb24a" stroke-width="8" fill="none" stroke-linecap="round"/></g>
)SVG";
}

// The two decks mirror each other around x = 600. In the vinyl gradient the first two stops share
// a colour, giving a flat label, and the quick change from 0.22 to 0.25 makes its edge. The
// gradient scales with the ellipse it fills, so the label is flattened along with the record.
std::string djSet() {
  return R"SVG(<defs>
<linearGradient id="desk" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#2a2438"/><stop offset="1" stop-color="#120e1c"/></linearGradient>
<radialGradient id="vinyl"><stop offset="0" stop-color="#ff4fb0"/><stop offset="0.22" stop-color="#ff4fb0"/><stop offset="0.25" stop-color="#17121f"/><stop offset="1" stop-color="#2c2438"/></radialGradient>
</defs>
<path d="M60 340 H1140 L1100 600 H100 Z" fill="url(#desk)" stroke="#0a0710" stroke-width="8"/>
<path d="M80 420 H1120" stroke="#3de0ff" stroke-width="10" opacity="0.9"/>
<path d="M90 500 H1110" stroke="#ff4fb0" stroke-width="10" opacity="0.9"/>
<rect x="40" y="300" width="1120" height="52" rx="14" fill="#3a3350" stroke="#0a0710" stroke-width="8"/>
<g transform="translate(300 300)"><rect x="-170" y="-70" width="340" height="80" rx="18" fill="#4d4566" stroke="#0a0710" stroke-width="6"/><ellipse cx="-20" cy="-44" rx="120" ry="34" fill="url(#vinyl)" stroke="#0a0710" stroke-width="4"/><path d="M120 -60 L60 -36" stroke="#d9d4e8" stroke-width="8" stroke-linecap="round"/></g>
<g transform="translate(900 300)"><rect x="-170" y="-70" width="340" height="80" rx="18" fill="#4d4566" stroke="#0a0710" stroke-width="6"/><ellipse cx="20" cy="-44" rx="120" ry="34" fill="url(#vinyl)" stroke="#0a0710" stroke-width="4"/><path d="M-120 -60 L-60 -36" stroke="#d9d4e8" stroke-width="8" stroke-linecap="round"/></g>
<g transform="translate(600 300)"><rect x="-110" y="-60" width="220" height="70" rx="14" fill="#5b5278" stroke="#0a0710" stroke-width="6"/>
<circle cx="-70" cy="-34" r="12" fill="#ffd84a"/><circle cx="-30" cy="-34" r="12" fill="#8dff6a"/><circle cx="30" cy="-34" r="12" fill="#3de0ff"/><circle cx="70" cy="-34" r="12" fill="#ff4fb0"/>
<rect x="-14" y="-46" width="28" height="22" rx="6" fill="#d9d4e8"/></g>
<g font-family="DejaVu Sans" font-weight="bold" font-size="58" text-anchor="middle"><text x="600" y="475" fill="#ffd84a" opacity="0.95">DJ</text></g>
)SVG";
}

// The body and its highlight use the same curve for the top edge, so both need the same edit. The
// curve's control point is at y 300, but the edge itself only rises to (380 + 2 * 300 + 380) / 4 =
// 340 in the middle, which leaves the screen, starting at 360, inside the body. The lever's knob
// comes after its stem to cover the upper end.
std::string spaceDesk() {
  return R"SVG(<defs>
<linearGradient id="console" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#aab4dc"/><stop offset="1" stop-color="#5b6aa8"/></linearGradient>
<linearGradient id="screen" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3de0ff"/><stop offset="1" stop-color="#1770a8"/></linearGradient>
</defs>
<path d="M40 380 Q600 300 1160 380 L1120 600 H80 Z" fill="url(#console)" stroke="#202a55" stroke-width="8"/>
<path d="M40 380 Q600 300 1160 380" fill="none" stroke="#e6ebff" stroke-width="10" opacity="0.7"/>
<rect x="470" y="360" width="260" height="110" rx="18" fill="url(#screen)" stroke="#202a55" stroke-width="6"/>
<path d="M500 440 Q540 390 580 430 T660 410 T700 400" fill="none" stroke="#ffffff" stroke-width="6" opacity="0.8"/>
<g stroke="#202a55" stroke-width="5">
<circle cx="200" cy="430" r="22" fill="#ff4fb0"/><circle cx="270" cy="430" r="22" fill="#ffd84a"/><circle cx="340" cy="430" r="22" fill="#8dff6a"/>
<rect x="170" y="480" width="200" height="30" rx="15" fill="#202a55"/>
<circle cx="880" cy="420" r="30" fill="#ff5a5a"/>
<rect x="950" y="400" width="120" height="24" rx="12" fill="#3de0ff"/><rect x="950" y="440" width="90" height="24" rx="12" fill="#3de0ff"/>
<path d="M880 520 V470" stroke-width="14" stroke-linecap="round"/>
</g>
<circle cx="880" cy="466" r="16" fill="#ffd84a" stroke="#202a55" stroke-width="5"/>
<g fill="#e6ebff" opacity="0.5"><circle cx="120" cy="560" r="6"/><circle cx="1080" cy="560" r="6"/></g>
)SVG";
}


// ---- preset pictures (named by scenes as `backgroundPreset` / `coverPreset`) -------------------

std::string japan() {
  // Uses a 1920 x 1080 canvas, unlike the virtual backgrounds above. The snow repeats the summit
  // segment of the mountain path, from (860, 250) to (1060, 250), so the two outlines coincide.
  // The gate's pillars end at 420 + 34 + 330 = 784, 24 below the lake's edge at 760, so they
  // appear to stand in the water.
  std::string s = R"SVG(<defs>
<linearGradient id="dusk" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffb38a"/><stop offset="0.55" stop-color="#ffd9c2"/><stop offset="1" stop-color="#fff1e6"/></linearGradient>
<linearGradient id="fuji" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#6f7fb8"/><stop offset="1" stop-color="#a9b4dd"/></linearGradient>
<linearGradient id="lake" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#8fb6e0"/><stop offset="1" stop-color="#5d86bd"/></linearGradient>
</defs>
<rect width="1920" height="1080" fill="url(#dusk)"/>
<circle cx="1380" cy="330" r="120" fill="#ff6f5c" opacity="0.9"/>
<path d="M420 700 L860 250 Q960 200 1060 250 L1500 700 Z" fill="url(#fuji)"/>
<path d="M800 312 L860 250 Q960 200 1060 250 L1120 312 Q1060 290 1020 330 Q980 290 940 332 Q900 290 860 330 Q830 300 800 312 Z" fill="#ffffff"/>
<path d="M0 700 Q480 640 960 690 T1920 680 V1080 H0 Z" fill="#4f7a4a"/>
<rect y="760" width="1920" height="320" fill="url(#lake)"/>
<g stroke="#ffffff" stroke-width="5" opacity="0.45" stroke-linecap="round"><path d="M200 840 H420"/><path d="M760 900 H1040"/><path d="M1380 820 H1620"/><path d="M480 990 H700"/><path d="M1200 1000 H1460"/></g>
<g transform="translate(1500 420)" fill="#c8322f">
<rect x="-230" y="0" width="460" height="34" rx="8"/><rect x="-260" y="-40" width="520" height="40" rx="12" fill="#2b2224"/>
<rect x="-170" y="34" width="34" height="330"/><rect x="136" y="34" width="34" height="330"/><rect x="-190" y="90" width="380" height="22"/>
</g>
)SVG";
  // cherry trees along the shore, blossoms scattered from a fixed seed
  Rng r(23);
  // Trees are 250 apart, with trunks at x 140, 390, 640 and 890, which keeps them left of the
  // gate.
  for (int tree = 0; tree < 4; ++tree) {
    // 760 is the top of the lake rectangle, so the trunks start at the shoreline; keep the two
    // equal.
    float tx = 140 + tree * 250, ty = 760;
    // The path is relative, so the trunk ends at (tx - 20, ty - 210). The blossoms are centred 20
    // above that point and are drawn afterwards, hiding the bare end.
    s += "<path d=\"M" + f(tx) + " " + f(ty) + " q10 -120 -20 -210\" stroke=\"#5a3a33\" stroke-width=\"22\" fill=\"none\" stroke-linecap=\"round\"/>\n";
    for (int i = 0; i < 26; ++i) {
      // Subtracting 0.5 centres the spread: up to 130 sideways and 85 up or down from the crown's
      // middle, with radii from 24 to 54, large enough to overlap into one mass.
      float x = tx - 20 + (r.next() - 0.5f) * 260, y = ty - 230 + (r.next() - 0.5f) * 170, k = 24 + r.next() * 30;
      // Every third blossom, starting with i = 0, takes the darker pink: 9 of the 26. The
      // parentheses are needed because + binds tighter than the conditional operator.
      s += "<circle cx=\"" + f(x) + "\" cy=\"" + f(y) + "\" r=\"" + f(k) + "\" fill=\"" + (i % 3 ? "#ffc2d6" : "#ff9ec0") + "\" opacity=\"0.9\"/>\n";
    }
  }
  // Loose petals come last so they drift over the water, trees and gate alike. They continue the
  // same random sequence after the trees' 4 * 26 * 3 = 312 draws, so changing the tree or blossom
  // count also moves every petal.
  for (int i = 0; i < 60; ++i) {
    float x = r.next() * 1920, y = 200 + r.next() * 820, k = 4 + r.next() * 5;
    // The height is 0.6 of the width, so a petal with k = 5 is 5 by 3 in radii.
    s += "<ellipse cx=\"" + f(x) + "\" cy=\"" + f(y) + "\" rx=\"" + f(k) + "\" ry=\"" + f(k * 0.6f) + "\" fill=\"#ffd1e0\"/>\n";
  }
  return s;
}

// The first block deliberately ends inside an open group, so the stripes generated next inherit
// its colour, width and opacity.
std::string cozyRoom() {
  std::string s = R"SVG(<defs>
<linearGradient id="wallpaper" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f3d9b8"/><stop offset="1" stop-color="#e6c39a"/></linearGradient>
<linearGradient id="floor" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#a8643a"/><stop offset="1" stop-color="#7d4526"/></linearGradient>
<linearGradient id="night" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1d2552"/><stop offset="1" stop-color="#3f4f8f"/></linearGradient>
<radialGradient id="lamp" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#fff3c4" stop-opacity="0.9"/><stop offset="1" stop-color="#fff3c4" stop-opacity="0"/></radialGradient>
</defs>
<rect width="1920" height="1080" fill="url(#wallpaper)"/>
<g stroke="#e0b98e" stroke-width="6" opacity="0.7">)SVG";
  // Sixteen stripes, from x 60 to 1860. They stop at y 820, where the floor rectangle begins.
  for (int x = 60; x < 1920; x += 120) s += "<path d=\"M" + std::to_string(x) + " 0 V820\"/>";
  // The crescent moon is a pale circle mostly covered by a slightly smaller one in a night colour,
  // shifted by (18, -12). The window bars cross at (1420, 380), the centre of the frame, and must
  // be moved with it. The shelf boards at y 400, 560 and 720 are what the book loop below relies
  // on.
  s += R"SVG(</g>
<rect y="820" width="1920" height="260" fill="url(#floor)"/>
<g stroke="#6a3a20" stroke-width="4" opacity="0.6"><path d="M0 880 H1920"/><path d="M0 950 H1920"/><path d="M0 1030 H1920"/></g>
<rect x="1160" y="170" width="520" height="420" rx="14" fill="url(#night)" stroke="#7d4526" stroke-width="24"/>
<path d="M1420 170 V590 M1160 380 H1680" stroke="#7d4526" stroke-width="16"/>
<circle cx="1560" cy="260" r="42" fill="#fff6d5"/><circle cx="1578" cy="248" r="40" fill="#27306a"/>
<rect x="120" y="250" width="420" height="570" rx="10" fill="#8a4d2b"/>
<g fill="#5e331b"><rect x="140" y="400" width="380" height="16"/><rect x="140" y="560" width="380" height="16"/><rect x="140" y="720" width="380" height="16"/></g>
)SVG";
  const char* spines[] = {"#c8322f", "#2f6fc8", "#3fa34d", "#f2b134", "#8a3fc8", "#e66b2f"};
  Rng r(31);
  // One pass per board, top to bottom, all drawing from a single random sequence, so a change to
  // one shelf shifts the books on the shelves after it.
  for (int shelf = 0; shelf < 3; ++shelf) {
    // The base gives 400, 560 and 720, the top edges of the boards. This formula and the board
    // rectangles in the markup must change together.
    float x = 150, base = 400 + shelf * 160;
    // The test looks at a book's left edge, so the last one may stick out past 500. With a width
    // of at most 40 it still ends by about 540, the right side of the bookcase. How many books fit
    // depends on the widths drawn.
    while (x < 500) {
      // Heights run from 90 to 140. The free space between boards is 160 - 16 = 144, so even the
      // tallest book stays under the board above.
      float w = 18 + r.next() * 22, h = 90 + r.next() * 50;
      // SVG places a rectangle by its top left corner, so base - h makes the book stand on the
      // board. The % 6 keeps the index valid even for a draw of exactly 1, where 6 becomes 0. Both
      // sixes must match the number of spine colours.
      s += "<rect x=\"" + f(x) + "\" y=\"" + f(base - h) + "\" width=\"" + f(w) + "\" height=\"" + f(h) + "\" rx=\"3\" fill=\"" + spines[static_cast<int>(r.next() * 6) % 6] + "\"/>\n";
      // Leaves a 4 unit gap where the dark bookcase shows. The step is at least 22, so the loop
      // ends.
      x += w + 4;
    }
  }
  // The glow is painted before the cord and shade, so it lights the wall without washing out the
  // lamp. The plant's origin is at y 820, which sets the foot of its pot on the line where the
  // floor begins.
  s += R"SVG(<circle cx="900" cy="300" r="260" fill="url(#lamp)"/>
<path d="M900 0 V190" stroke="#3a2a22" stroke-width="6"/>
<path d="M830 190 H970 L1000 280 H800 Z" fill="#f2b134" stroke="#a8643a" stroke-width="6"/>
<ellipse cx="900" cy="960" rx="560" ry="70" fill="#c8322f" opacity="0.85"/>
<ellipse cx="900" cy="960" rx="460" ry="50" fill="none" stroke="#f2b134" stroke-width="10" opacity="0.8"/>
<g transform="translate(1640 820)"><rect x="-60" y="-160" width="120" height="160" rx="18" fill="#e66b2f"/><path d="M0 -160 C-60 -260 -30 -330 0 -360 C30 -330 60 -260 0 -160 Z" fill="#3fa34d"/><path d="M0 -170 C-110 -230 -140 -300 -120 -330 C-60 -300 -20 -240 0 -170 Z" fill="#2c8a36"/><path d="M0 -170 C110 -230 140 -300 120 -330 C60 -300 20 -240 0 -170 Z" fill="#2c8a36"/></g>
)SVG";
  return s;
}

// Built in three layers: sky and moons, generated stars, then land and structures, so the land
// covers anything that reaches below the ridge.
std::string terraform() {
  std::string s = R"SVG(<defs>
<linearGradient id="mars" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#2a1030"/><stop offset="0.5" stop-color="#a8453a"/><stop offset="1" stop-color="#f2a15c"/></linearGradient>
<linearGradient id="ground" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#c2583a"/><stop offset="1" stop-color="#7d2f22"/></linearGradient>
<radialGradient id="dome" cx="0.4" cy="0.3" r="0.8"><stop offset="0" stop-color="#d9f6ff" stop-opacity="0.7"/><stop offset="1" stop-color="#7ad7ff" stop-opacity="0.25"/></radialGradient>
</defs>
<rect width="1920" height="1080" fill="url(#mars)"/>
<circle cx="420" cy="220" r="70" fill="#e8d9c8"/><circle cx="540" cy="150" r="26" fill="#cbbba8"/>
)SVG";
  Rng r(47);
  for (int i = 0; i < 120; ++i) {
    // Limiting y to 420 keeps stars above the highest peak, which is at y 470.
    float x = r.next() * 1920, y = r.next() * 420, k = 1 + r.next() * 2.2f;
    s += "<circle cx=\"" + f(x) + "\" cy=\"" + f(y) + "\" r=\"" + f(k) + "\" fill=\"#ffffff\" opacity=\"" + f(0.3f + 0.6f * r.next()) + "\"/>\n";
  }
  // The dome's half ellipse is drawn twice from the same path: solid green first, then a
  // translucent gradient that lets the green through. The plants follow on top of the glass tint,
  // and the ribs come after them so that the frame still shows. The group's origin sits at y 760,
  // so the dome's top is at 760 - 240 = 520.
  s += R"SVG(<path d="M0 640 L240 520 L420 600 L700 470 L980 590 L1240 500 L1520 610 L1760 520 L1920 580 V1080 H0 Z" fill="#8a3a2c"/>
<path d="M0 760 Q480 700 960 740 T1920 730 V1080 H0 Z" fill="url(#ground)"/>
<g transform="translate(1240 760)">
<path d="M-300 0 A300 240 0 0 1 300 0 Z" fill="#2a7a4a"/>
<path d="M-300 0 A300 240 0 0 1 300 0 Z" fill="url(#dome)" stroke="#d9f6ff" stroke-width="8"/>
<g fill="#3fb24a"><circle cx="-140" cy="-60" r="60"/><circle cx="-40" cy="-100" r="72"/><circle cx="90" cy="-70" r="64"/><circle cx="190" cy="-40" r="44"/></g>
<g stroke="#d9f6ff" stroke-width="4" opacity="0.6" fill="none"><path d="M-210 -170 A300 240 0 0 1 210 -170"/><path d="M0 -240 V0"/></g>
</g>
<g transform="translate(520 800)"><rect x="-18" y="-260" width="36" height="260" fill="#d9d4e8"/><path d="M0 -260 L-120 -230 M0 -260 L110 -240 M0 -260 L10 -380" stroke="#d9d4e8" stroke-width="14" stroke-linecap="round"/><circle cx="0" cy="-260" r="22" fill="#ffd84a"/></g>
<g fill="#5b1f18" opacity="0.5"><ellipse cx="300" cy="940" rx="140" ry="22"/><ellipse cx="860" cy="1000" rx="200" ry="26"/><ellipse cx="1700" cy="960" rx="160" ry="20"/></g>
)SVG";
  return s;
}

// A food cart counter: wooden body, a red and white awning post on each side, lanterns; the
// picture above it is transparent.
std::string japanCart() {
  // The roof is painted after the posts and the counter after both, so the posts' upper ends (y
  // 170) and lower ends (y 370) are hidden. The bowl and the box use y 360, the counter's top
  // edge, as their origin and must move with it.
  return R"SVG(<defs>
<linearGradient id="cartwood" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#b0703c"/><stop offset="1" stop-color="#7a4420"/></linearGradient>
<radialGradient id="lantern" cx="0.45" cy="0.4" r="0.6"><stop offset="0" stop-color="#ffe1a8"/><stop offset="1" stop-color="#e0452f"/></radialGradient>
</defs>
<g stroke="#3a2414" stroke-width="8">
<rect x="90" y="170" width="26" height="200" fill="#7a4420"/><rect x="1084" y="170" width="26" height="200" fill="#7a4420"/>
<path d="M60 120 H1140 L1110 180 H90 Z" fill="#c8322f"/>
</g>
<g fill="#ffffff"><path d="M180 124 H300 L290 176 H180 Z"/><path d="M420 124 H540 L540 176 H420 Z"/><path d="M660 124 H780 L780 176 H660 Z"/><path d="M900 124 H1020 L1010 176 H900 Z"/></g>
<g transform="translate(250 230)"><path d="M0 -40 V-20" stroke="#3a2414" stroke-width="6"/><ellipse cx="0" cy="20" rx="38" ry="46" fill="url(#lantern)" stroke="#3a2414" stroke-width="5"/></g>
<g transform="translate(950 230)"><path d="M0 -40 V-20" stroke="#3a2414" stroke-width="6"/><ellipse cx="0" cy="20" rx="38" ry="46" fill="url(#lantern)" stroke="#3a2414" stroke-width="5"/></g>
<rect x="40" y="360" width="1120" height="46" rx="14" fill="#e6b27a" stroke="#3a2414" stroke-width="8"/>
<rect x="70" y="400" width="1060" height="200" rx="16" fill="url(#cartwood)" stroke="#3a2414" stroke-width="8"/>
<g stroke="#5a3216" stroke-width="5" opacity="0.7"><path d="M80 460 H1120"/><path d="M80 520 H1120"/></g>
<rect x="420" y="430" width="360" height="120" rx="20" fill="#fff3d6" stroke="#3a2414" stroke-width="6"/>
<g fill="#c8322f"><circle cx="520" cy="490" r="34"/><circle cx="600" cy="490" r="34"/><circle cx="680" cy="490" r="34"/></g>
<g transform="translate(200 360)"><ellipse cx="0" cy="-24" rx="70" ry="26" fill="#f2f2f2" stroke="#3a2414" stroke-width="5"/><path d="M-40 -50 q10 -30 0 -60 M0 -50 q10 -30 0 -60 M40 -50 q10 -30 0 -60" stroke="#ffffff" stroke-width="6" fill="none" opacity="0.8"/></g>
<g transform="translate(1000 360)"><rect x="-50" y="-70" width="100" height="70" rx="10" fill="#2f6fc8" stroke="#3a2414" stroke-width="5"/><rect x="-30" y="-90" width="60" height="24" rx="8" fill="#f2b134" stroke="#3a2414" stroke-width="5"/></g>
)SVG";
}
}  // namespace

// Renders every picture and writes it to out; only the entries in pics are also added to the
// manifest. Adding a picture means one new table row, provided its size matches the canvas its
// markup was drawn for.
void makeBackdrops(Out& out, Json& manifest) {
  struct Pic {
    // The manifest key the entry is appended under; kind, by contrast, becomes the middle part of
    // the id.
    const char* list;
    const char* kind;
    const char* name;
    // Serves both as the output path and as the manifest's file value, so the two cannot drift
    // apart. Its last part also feeds the id.
    const char* file;
    std::string svg;
    int w, h;
  };
  // The drawing functions run while the table is being filled, so all three backgrounds and covers
  // are held as SVG text before anything is written.
  std::vector<Pic> pics{
      {"backgrounds", "background", "Beach", "/library/backgrounds/virtual/beach.png", beach(), 1280, 720},
      {"backgrounds", "background", "Disco", "/library/backgrounds/virtual/disco.png", disco(), 1280, 720},
      {"backgrounds", "background", "Spaceship", "/library/backgrounds/virtual/spaceship.png", spaceship(), 1280, 720},
      {"covers", "cover", "Beach Shop", "/library/backgrounds/covers/beach-shop.png", beachShop(), 1200, 600},
      {"covers", "cover", "Disco Djset", "/library/backgrounds/covers/disco-djset.png", djSet(), 1200, 600},
      {"covers", "cover", "Spaceship Desk", "/library/backgrounds/covers/spaceship-desk.png", spaceDesk(), 1200, 600},
  };
  // The preset pictures are served plainly beside the page, outside the library and its manifest.
  struct Preset {
    // No list, kind or display name is needed, since these pictures get no manifest entry; the
    // path alone identifies them.
    const char* file;
    std::string svg;
    int w, h;
  };
  std::vector<Preset> presets{
      {"/backgrounds/Japan.png", japan(), 1920, 1080},
      {"/backgrounds/room.png", cozyRoom(), 1920, 1080},
      {"/backgrounds/terraform.png", terraform(), 1920, 1080},
      {"/covers/japan-cart.png", japanCart(), 1200, 600},
  };
  // The same w and h go to svgDoc and to rasteriseSvg, so the document size and the pixel size
  // agree.
  for (auto& p : presets) out.write(p.file, encodePng(rasteriseSvg(svgDoc(p.w, p.h, p.svg), p.w, p.h)));
  for (auto& p : pics) {
    out.write(p.file, encodePng(rasteriseSvg(svgDoc(p.w, p.h, p.svg), p.w, p.h)));
    std::string file = p.file;
    // Keeps what follows the last slash. Without a slash, rfind returns npos and adding 1 wraps to
    // 0, so the whole string is kept.
    std::string base = file.substr(file.rfind('/') + 1);
    std::string slugName;
    // Remembers that the last character added was a dash, so a run of punctuation or spaces
    // collapses to one.
    bool dash = false;
    // unsigned char matters because std::isalnum and std::tolower are undefined for negative
    // values other than EOF, which a plain char may hold.
    for (unsigned char c : base) {
      if (std::isalnum(c)) {
        slugName.push_back(static_cast<char>(std::tolower(c)));
        dash = false;
      } else if (!dash) {
        // The dot before the extension becomes a dash as well, so beach-shop.png turns into
        // beach-shop-png.
        slugName.push_back('-');
        dash = true;
      }
    }
    // Gives ids such as bundled:cover:beach-shop-png. The id comes from the file name, not the
    // display name, so renaming a file changes it. Names of one kind that differ only in letter
    // case or punctuation would get the same id.
    manifest[p.list].push_back(Json{{"id", std::string("bundled:") + p.kind + ":" + slugName}, {"name", p.name}, {"file", p.file}, {"type", "image/png"}});
  }
}

}  // namespace cg
