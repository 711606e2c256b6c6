// Virtual backgrounds (1280 x 720) and cover images (1200 x 600, transparent above the prop).
#include "content.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace cg {

namespace {

std::string f(float v) {
  std::ostringstream o;
  o.precision(5);
  o << v;
  return o.str();
}

std::string beach() {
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
  for (int r = 0; r < 5; ++r) {
    float y0 = 520 + 200.f * (r / 5.f) * (r / 5.f) + 12 * r, y1 = 520 + 200.f * ((r + 1) / 5.f) * ((r + 1) / 5.f) + 12 * (r + 1);
    y1 = std::min(y1, 720.f);
    for (int c = -8; c < 8; ++c) {
      auto X = [&](float col, float y) { return 640 + col * 80 * (0.6f + 1.6f * (y - 520) / 200); };
      std::string col = tiles[((r * 7 + c * 3) % 5 + 5) % 5];
      s += "<path d=\"M" + f(X(c, y0)) + " " + f(y0) + " L" + f(X(c + 1, y0)) + " " + f(y0) + " L" + f(X(c + 1, y1)) + " " + f(y1) + " L" +
           f(X(c, y1)) + " " + f(y1) + " Z\" fill=\"" + col + "\" opacity=\"" + f(0.35f + 0.12f * ((r + c + 16) % 3)) +
           "\" stroke=\"#1d0830\" stroke-width=\"4\"/>\n";
    }
  }
  s += R"SVG(<path d="M640 0 V64" stroke="#bbb3d6" stroke-width="6"/>
<circle cx="640" cy="150" r="86" fill="url(#ball)"/>
<g clip-path="url(#ballclip)" stroke="#4e4670" stroke-width="3" opacity="0.55" fill="none">
)SVG";
  for (int i = -4; i <= 4; ++i) s += "<ellipse cx=\"640\" cy=\"150\" rx=\"" + f(86 * std::cos(i * 0.33f)) + "\" ry=\"86\"/>\n";
  for (int i = -4; i <= 4; ++i) s += "<path d=\"M540 " + f(150 + i * 20) + " H740\"/>\n";
  s += "</g>\n<g fill=\"#ffffff\">\n";
  Rng r(5);
  for (int i = 0; i < 40; ++i) {
    float x = r.next() * 1280, y = r.next() * 480, k = 3 + r.next() * 6;
    s += "<path d=\"M" + f(x) + " " + f(y - k * 2) + " L" + f(x + k * 0.5f) + " " + f(y - k * 0.5f) + " L" + f(x + k * 2) + " " + f(y) + " L" +
         f(x + k * 0.5f) + " " + f(y + k * 0.5f) + " L" + f(x) + " " + f(y + k * 2) + " L" + f(x - k * 0.5f) + " " + f(y + k * 0.5f) + " L" +
         f(x - k * 2) + " " + f(y) + " L" + f(x - k * 0.5f) + " " + f(y - k * 0.5f) + " Z\" opacity=\"" + f(0.4f + 0.5f * r.next()) + "\"/>\n";
  }
  s += "</g>\n";
  return s;
}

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
  Rng r(11);
  for (int i = 0; i < 90; ++i) {
    float x = 400 + r.next() * 480, y = 60 + r.next() * 480, k = 1 + r.next() * 2.5f;
    s += "<circle cx=\"" + f(x) + "\" cy=\"" + f(y) + "\" r=\"" + f(k) + "\" fill=\"#ffffff\" opacity=\"" + f(0.5f + 0.5f * r.next()) + "\"/>\n";
  }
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

}  // namespace

void makeBackdrops(Out& out, Json& manifest) {
  struct Pic {
    const char* list;
    const char* kind;
    const char* name;
    const char* file;
    std::string svg;
    int w, h;
  };
  std::vector<Pic> pics{
      {"backgrounds", "background", "Beach", "/library/backgrounds/virtual/beach.png", beach(), 1280, 720},
      {"backgrounds", "background", "Disco", "/library/backgrounds/virtual/disco.png", disco(), 1280, 720},
      {"backgrounds", "background", "Spaceship", "/library/backgrounds/virtual/spaceship.png", spaceship(), 1280, 720},
      {"covers", "cover", "Beach Shop", "/library/backgrounds/covers/beach-shop.png", beachShop(), 1200, 600},
      {"covers", "cover", "Disco Djset", "/library/backgrounds/covers/disco-djset.png", djSet(), 1200, 600},
      {"covers", "cover", "Spaceship Desk", "/library/backgrounds/covers/spaceship-desk.png", spaceDesk(), 1200, 600},
  };
  for (auto& p : pics) {
    out.write(p.file, encodePng(rasteriseSvg(svgDoc(p.w, p.h, p.svg), p.w, p.h)));
    std::string file = p.file;
    std::string base = file.substr(file.rfind('/') + 1);
    std::string slugName;
    bool dash = false;
    for (unsigned char c : base) {
      if (std::isalnum(c)) {
        slugName.push_back(static_cast<char>(std::tolower(c)));
        dash = false;
      } else if (!dash) {
        slugName.push_back('-');
        dash = true;
      }
    }
    manifest[p.list].push_back(Json{{"id", std::string("bundled:") + p.kind + ":" + slugName}, {"name", p.name}, {"file", p.file}, {"type", "image/png"}});
  }
}

}  // namespace cg
