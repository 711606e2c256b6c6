// The nineteen built-in accessories, authored around the opening bear (one metre tall), so that
// they land on any character through its source alignment.
#include <algorithm>

#include "content.h"
#include "manifest.h"

namespace cg {

namespace {

// Measurements of the figure being dressed. makeAccessories points it at the caller's object
// before it runs a builder; the helpers here dereference it without a check and do not own it.
const HeadFrame* H = nullptr;

float top() { return H->centre.y + H->radii.y; }

// Upper part of the head ellipsoid, enlarged: the shell of caps and helmets. from = lowest angle
// above the equator (radians, may be negative), open at the bottom.
Mesh dome(float grow, float from, V3 shift = {0, 0, 0}, int nu = 48) {
  std::vector<V2> p;
  for (int i = 0; i <= 20; ++i) {
    // Angles run from the open edge to the pole. At i = 20 the cosine is practically zero, which
    // closes the shell at the top.
    float a = from + (kPi / 2 - from) * i / 20.f;
    p.push_back({std::cos(a) * H->radii.x * grow, std::sin(a) * H->radii.y * grow});
  }
  Mesh m = lathe(p, nu);
  // The lathe makes a round shell of radius radii.x, and the z scale turns it into the head's
  // oval. With radii of 0.20 in x and 0.25 in z, the factor is 1.25.
  m.transform(M4::trs(H->centre + shift, {}, {1, 1, H->radii.z / H->radii.x}));
  return m;
}

// A hat brim: a thin ring with a rolled edge. curl lifts the sides (cowboy hats).
Mesh brim(float rin, float rout, float thick, float curl, float frontDip = 0) {
  // The profile starts at the lower inner edge, goes round a blunt tip at rout + thick and ends at
  // the upper inner edge.
  std::vector<V2> p{{rin, -thick}, {rout, -thick}, {rout + thick, 0}, {rout, thick}, {rin, thick}};
  Mesh m = lathe(p, 64);
  for (auto& v : m.pos) {
    float r = std::sqrt(v.x * v.x + v.z * v.z);
    // f is 0 at the inner edge and 1 at rout; the clamp holds it at 1 for the tip, which reaches
    // beyond rout.
    float f = clamp01((r - rin) / std::max(0.001f, rout - rin));
    float side = std::fabs(v.x) / std::max(r, 1e-6f);
    // The lift grows with the square of f, which keeps the brim flat where it meets the crown. At
    // the side, a curl of 0.05 lifts the edge by 0.05 but the halfway point by only 0.0125. The
    // dip acts on the front half alone, where z is positive.
    v.y += curl * f * f * side * side - frontDip * f * std::max(0.f, v.z / std::max(r, 1e-6f));
  }
  m.computeNormals();
  return m;
}

Mesh crown(float rBottom, float rTop, float height, float pinch) {
  std::vector<V2> p;
  for (int i = 0; i <= 16; ++i) {
    float t = i / 16.f;
    float r = rBottom + (rTop - rBottom) * t;
    p.push_back({r, height * t});
  }
  // The last three points round the shoulder and dent the top: the edge rises 0.008 above height,
  // while the centre lies pinch below it.
  p.push_back({rTop * 0.92f, height + 0.008f});
  p.push_back({rTop * 0.5f, height + 0.004f - pinch});
  p.push_back({0, height - pinch});
  return lathe(p, 48);
}

// Expects a model built around the origin with its base at y = 0. lift is an absolute height, not
// an offset from the head, and the negative angle about x leans the top towards the back of the
// head.
Model placedOnHead(Model m, float lift, float tiltBack) {
  m.transform(M4::trs({H->centre.x, lift, H->centre.z - 0.01f}, quatAxisAngle({1, 0, 0}, -tiltBack)));
  return m;
}

Model cowboyHat(const char* felt, const char* band, float height, float curl) {
  Model m;
  float rx = H->radii.x;
  m.add(crown(rx * 0.74f, rx * 0.62f, height, 0.025f), mat("Felt", felt, 0.85f));
  // The brim starts at 0.6 of rx, inside the crown's 0.74, so the two overlap and leave no gap at
  // the joint.
  m.add(brim(rx * 0.6f, rx * 1.45f, 0.008f, curl, 0.01f), mat("Felt", felt, 0.85f));
  // The band begins slightly outside the crown, 0.745 against 0.74 of rx, so that their surfaces
  // do not coincide.
  m.add(lathe({{rx * 0.745f, 0.004f}, {rx * 0.73f, 0.05f}}, 48), mat("Band", band, 0.5f));
  return placedOnHead(m, top() - H->radii.y * 0.38f, 0.12f);
}

Model santaHat() {
  Model m;
  float rx = H->radii.x;
  std::vector<V3> spine;
  std::vector<float> rad;
  for (int i = 0; i <= 24; ++i) {
    float t = i / 24.f;
    // Squaring t keeps the lower part nearly upright and lets the tip fall over. At t = 1 the
    // spine ends at (0.16, 0.26, -0.14).
    float bend = t * t;
    spine.push_back({0.16f * bend, 0.32f * t - 0.06f * bend, -0.14f * bend});
    rad.push_back(rx * 0.9f * (1 - t) + 0.012f);
  }
  Model hat;
  hat.add(tube(spine, rad, 40, false), mat("Velvet", "#d8262f", 0.8f));
  hat.add(torus({0, 0, 0}, rx * 0.9f, 0.05f, {0, 1, 0}, 56, 16), mat("Trim", "#fff8f0", 0.95f));
  // Placed relative to the end of the spine, so the ball follows the tip if the bend is changed.
  hat.add(ellipsoid(spine.back() + V3{0.015f, -0.01f, -0.005f}, {0.055f, 0.055f, 0.055f}), mat("Trim", "#fff8f0", 0.95f));
  // parts[0] is the velvet tube because it was added first; adding another part before it would
  // mark the wrong one.
  hat.parts[0].second.doubleSided = true;
  m.add(placedOnHead(hat, top() - H->radii.y * 0.45f, 0.15f));
  return m;
}

Model headphones() {
  Model m;
  float rx = H->radii.x * 1.08f;
  Material band = mat("Band", "#2f2d3a", 0.45f), cup = mat("Cups", "#ff5fa2", 0.35f), pad = mat("Pads", "#3a3a44", 0.9f),
           accent = mat("Accent", "#ffffff", 0.3f);
  std::vector<V3> arc;
  for (int i = 0; i <= 24; ++i) {
    // The angle sweeps half a circle from the -x side over the top to the +x side, ending 0.03
    // beyond rx. The cups sit at 0.035, so they cover the ends of the band.
    float a = kPi * i / 24.f;
    arc.push_back(H->centre + V3{-std::cos(a) * (rx + 0.03f), std::sin(a) * (H->radii.y * 1.08f + 0.02f), -0.01f});
  }
  m.add(tube(arc, 0.018f, 0.018f, 12), band);
  for (float sx : {-1.f, 1.f}) {
    V3 c = H->centre + V3{sx * (rx + 0.035f), -0.02f, -0.01f};
    Mesh shell = superEllipsoid({0, 0, 0}, {0.045f, 0.085f, 0.075f}, 0.5f, 1.f, 32, 16);
    shell.transform(M4::trs(c));
    m.add(shell, cup);
    // The pad moves towards the head and the accent below moves away from it; multiplying by sx
    // makes both hold on either side.
    m.add(torus(c - V3{sx * 0.045f, 0, 0}, 0.055f, 0.02f, {1, 0, 0}, 40, 12), pad);
    Mesh dot = ellipsoid({0, 0, 0}, {0.01f, 0.03f, 0.03f});
    dot.transform(M4::trs(c + V3{sx * 0.045f, 0, 0}));
    m.add(dot, accent);
  }
  return m;
}

Model camoDome(const char* base, std::vector<const char*> spots, const char* rim, float grow, uint32_t seed) {
  Model m;
  m.add(dome(grow, -0.05f), mat("Shell", base, 0.8f));
  // The fixed seed makes the pattern repeatable. The draws are taken in sequence, so adding or
  // reordering a call to next() changes the spots after it.
  Rng r(seed);
  for (size_t k = 0; k < spots.size(); ++k)
    for (int i = 0; i < 9; ++i) {
      // Elevation runs from 0.2 to 1.4 radians, which keeps spot centres above the rim and short
      // of the pole at about 1.57.
      float a = r.next() * 2 * kPi, el = 0.2f + r.next() * 1.2f;
      V3 dir{std::cos(el) * std::sin(a), std::sin(el), std::cos(el) * std::cos(a)};
      V3 c = H->centre + V3{dir.x * H->radii.x, dir.y * H->radii.y, dir.z * H->radii.z} * grow;
      float s = 0.05f + 0.04f * r.next();
      Mesh spot = ellipsoid(c, {s, s * 0.7f, s}, 16, 10);
      // The last argument grows by 0.001 per colour: 0.002, 0.003, 0.004 for three colours.
      // Overlapping spots of different colours thus get different values instead of sharing one
      // surface.
      shrinkWrap(spot, H->centre, H->radii * grow, 0.002f + 0.001f * k);
      m.add(spot, mat(std::string("Camo") + char('A' + k), spots[k], 0.85f));
    }
  m.add(torus(H->centre + V3{0, -0.05f * H->radii.y, 0}, H->radii.x * grow, 0.014f, {0, 1, 0}, 64, 10), mat("Rim", rim, 0.6f));
  // The ring is round and needs the same oval scale as the dome. The right-hand matrix acts first
  // and moves the head centre to the origin, since scaling about the world origin would shift the
  // ring. It addresses the part added last, so it must directly follow that add.
  m.parts.back().first.transform(M4::trs(H->centre, {}, {1, 1, H->radii.z / H->radii.x}) * M4::trs(-H->centre));
  return m;
}

Model hardhat() {
  Model m;
  Material y = mat("Shell", "#ffc928", 0.35f);
  m.add(dome(1.1f, 0.05f), y);
  // front peak
  Mesh peak = brim(H->radii.x * 1.0f, H->radii.x * 1.22f, 0.01f, 0, 0);
  // Everything behind z = 0.03 is drawn in by 8 percent: 1.22 times 0.92 is about 1.12 of the head
  // radius, close to the shell's 1.1, so the peak stands out only in front. This works on
  // coordinates around the ring's own centre and so comes before the move to the head.
  for (auto& v : peak.pos)
    if (v.z < 0.03f) v = {v.x * 0.92f, v.y, v.z * 0.92f};
  peak.computeNormals();
  peak.transform(M4::trs(H->centre + V3{0, H->radii.y * 0.06f, 0}, {}, {1, 1, H->radii.z / H->radii.x}));
  m.add(peak, y);
  // ridge on top
  std::vector<V3> ridge;
  for (int i = 0; i <= 20; ++i) {
    // The arc runs from front to back and stops 0.35 radians, about 20 degrees, above the equator
    // at both ends.
    float a = 0.35f + (kPi - 0.7f) * i / 20.f;
    ridge.push_back(H->centre + V3{0, std::sin(a) * H->radii.y * 1.12f, std::cos(a) * H->radii.z * 1.12f});
  }
  m.add(tube(ridge, 0.022f, 0.022f, 12), y);
  // Heights of 0.62 and 0.95 of the radii put the badge at about 1.13 of the head ellipsoid, just
  // outside the shell at 1.1.
  m.add(ellipsoid(H->centre + V3{0, H->radii.y * 0.62f, H->radii.z * 0.95f}, {0.04f, 0.03f, 0.012f}), mat("Badge", "#2f6fd6", 0.4f));
  return m;
}

Model rugbyHelmet() {
  Model m;
  Material pad = mat("Padding", "#2b62c8", 0.7f), seam = mat("Seams", "#f6c445", 0.6f), strap = mat("Strap", "#1f2a44", 0.7f);
  Mesh shell = dome(1.1f, -0.25f);
  // padded panels: gentle ribs around
  V3 c = H->centre;
  for (auto& v : shell.pos) {
    V3 d = v - c;
    float a = std::atan2(d.x, d.z);
    // The absolute cosine of 3a gives six ribs around the head, one of them centred in front. The
    // square root widens the ribs and narrows the grooves, and the factor stays between 1 and
    // 1.025. Only x and z are scaled, so heights do not change.
    float bump = 1 + 0.025f * std::pow(std::fabs(std::cos(a * 3)), 0.5f);
    v = c + V3{d.x * bump, d.y, d.z * bump};
  }
  // open the face: push the front-bottom part back so eyes and mouth stay free
  for (auto& v : shell.pos) {
    V3 d = v - c;
    if (d.z > 0 && d.y < H->radii.y * 0.55f) {
      float f = smooth(H->radii.y * 0.55f, H->radii.y * 0.25f, d.y) * smooth(0.0f, H->radii.z * 0.6f, d.z);
      // With f at 1 a vertex keeps 5 percent of its depth: one 0.2 in front of the centre ends at
      // 0.01. The two ramps in f blend this into the untouched shell.
      v.z -= f * d.z * 0.95f;
    }
  }
  shell.computeNormals();
  m.add(shell, pad);
  Material dbl = pad;
  // Pushing back the face leaves an opening through which the inside of the shell can be seen.
  m.parts.back().second.doubleSided = true;
  for (int k = -1; k <= 1; ++k) {
    std::vector<V3> line;
    for (int i = 0; i <= 24; ++i) {
      float a = 0.15f + (kPi - 0.3f) * i / 24.f;
      // The sideways offset follows the sine, so the three seams are furthest apart on top and
      // draw together towards front and back. After normalising they are laid at 1.13, just above
      // the highest rib at 1.1 times 1.025, or 1.1275.
      V3 d{k * 0.35f * std::sin(a), std::sin(a), std::cos(a)};
      d = norm(d);
      line.push_back(c + V3{d.x * H->radii.x, d.y * H->radii.y, d.z * H->radii.z} * 1.13f);
    }
    m.add(tube(line, 0.008f, 0.008f, 8), seam);
  }
  for (float sx : {-1.f, 1.f}) {
    V3 e = c + V3{sx * H->radii.x * 1.08f, -H->radii.y * 0.25f, 0.0f};
    Mesh ear = superEllipsoid({0, 0, 0}, {0.03f, 0.08f, 0.07f}, 0.6f, 0.8f, 24, 14);
    ear.transform(M4::trs(e));
    m.add(ear, pad);
    m.add(torus(e + V3{sx * 0.03f, 0, 0}, 0.035f, 0.008f, {1, 0, 0}, 24, 8), seam);
  }
  std::vector<V3> chin;
  for (int i = 0; i <= 20; ++i) {
    float a = kPi * i / 20.f;
    // The strap hangs from side to side and is lowest in the middle, at 0.3 + 0.72 = 1.02 of the
    // head's vertical radius below the centre, where it also reaches furthest forward.
    chin.push_back(c + V3{-std::cos(a) * H->radii.x * 1.1f, -H->radii.y * 0.3f - std::sin(a) * H->radii.y * 0.72f, 0.02f + std::sin(a) * H->radii.z * 0.5f});
  }
  m.add(tube(chin, 0.01f, 0.01f, 8), strap);
  return m;
}

Model banditHat() {
  Model m = cowboyHat("#26232b", "#d8262f", H->radii.y * 0.6f, 0.05f);
  // a little white star on the band
  float rx = H->radii.x;
  Mesh star = extrude(starOutline({0, 0, 0}, 0.035f, 0.016f, 5), 0.008f, 0.003f);
  // The star does not go through placedOnHead, so it repeats the hat's seat of 0.38 and tilt of
  // 0.12; change them together with cowboyHat. Of the 0.012 taken off z, 0.01 is the shift that
  // placedOnHead applies.
  star.transform(M4::trs({H->centre.x, top() - H->radii.y * 0.38f + 0.028f, H->centre.z + rx * 0.74f - 0.012f}, quatAxisAngle({1, 0, 0}, -0.12f)));
  m.add(star, mat("Star", "#ffffff", 0.4f));
  return m;
}

// ---- eyes slot ----

V3 eyeC(float sx) { return (sx < 0 ? H->eyeL : H->eyeR) + V3{0, 0, 0.035f}; }

Model temples(const Material& frame, float y) {
  Model m;
  for (float sx : {-1.f, 1.f}) {
    // An arm starts 0.075 outside the eye centre, within the round frame's outer radius of 0.068 +
    // 0.009 = 0.077, so it joins the frame without a gap. The last point drops by 0.04 behind the
    // side of the head.
    V3 a = eyeC(sx) + V3{sx * 0.075f, y, -0.01f};
    std::vector<V3> p{a, a + V3{sx * 0.03f, 0, -0.06f}, {sx * H->radii.x * 1.0f, H->eyeY + y - 0.01f, H->centre.z - 0.02f},
                      {sx * H->radii.x * 0.95f, H->eyeY + y - 0.05f, H->centre.z - 0.09f}};
    m.add(tube(spline(p, 16), 0.008f, 0.008f, 8), frame);
  }
  return m;
}

Model roundGlasses() {
  Model m;
  Material frame = mat("Frame", "#8a5536", 0.35f, 0.2f), lens = mat("Lens", "#cfe8ff", 0.05f);
  lens.color.a = 0.3f;
  for (float sx : {-1.f, 1.f}) {
    m.add(torus(eyeC(sx), 0.068f, 0.009f, {0, 0, 1}, 48, 10), frame);
    // The lens radius of 0.064 lies between the ring's inner 0.059 and outer 0.077, so the lens
    // edge is buried in the frame.
    m.add(ellipsoid(eyeC(sx) - V3{0, 0, 0.002f}, {0.064f, 0.064f, 0.006f}, 32, 10), lens);
  }
  std::vector<V3> bridge;
  for (int i = 0; i <= 10; ++i) {
    float t = i / 10.f;
    // The sine is zero at both ends, so the arch meets the frames at eye height and rises 0.018 in
    // the middle.
    bridge.push_back(lerp(eyeC(-1) + V3{0.068f, 0, 0}, eyeC(1) - V3{0.068f, 0, 0}, t) + V3{0, 0.018f * std::sin(kPi * t), 0.01f * std::sin(kPi * t)});
  }
  m.add(tube(bridge, 0.008f, 0.008f, 8), frame);
  m.add(temples(frame, 0));
  return m;
}

Model starGlasses() {
  Model m;
  Material frame = mat("Frame", "#ff4fb0", 0.3f), lens = mat("Lens", "#ffd0f0", 0.05f);
  lens.color.a = 0.45f;
  for (float sx : {-1.f, 1.f}) {
    auto outline = starOutline({0, 0, 0}, 0.095f, 0.05f, 5, 8);
    for (auto& p : outline) p = p + eyeC(sx);
    // The outline does not repeat its first point, so it is added again to lead the tube back to
    // its start.
    outline.push_back(outline.front());
    m.add(tube(outline, 0.011f, 0.011f, 8, false), frame);
    // The lens star is a little smaller than the path of the frame, 0.09 against 0.095 at the
    // tips, so the frame tube of radius 0.011 covers its edge.
    Mesh l = extrude(starOutline({0, 0, 0}, 0.09f, 0.047f, 5), 0.004f, 0.001f);
    l.transform(M4::trs(eyeC(sx) - V3{0, 0, 0.002f}));
    m.add(l, lens);
  }
  // Subtracting a vector with y = -0.01 raises the right end by 0.01, the same height as the left.
  // The middle point is at x = 0, which takes the face to be centred there.
  m.add(tube({eyeC(-1) + V3{0.045f, 0.01f, 0}, V3{0, H->eyeY + 0.02f, eyeC(1).z + 0.01f}, eyeC(1) - V3{0.045f, -0.01f, 0}}, 0.009f, 0.009f, 8), frame);
  m.add(temples(frame, 0.01f));
  return m;
}

Model sunglasses(const char* frameHex, const char* lensHex, float w, float h, float e) {
  Model m;
  Material frame = mat("Frame", frameHex, 0.3f), lens = mat("Lens", lensHex, 0.05f, 0.3f);
  for (float sx : {-1.f, 1.f}) {
    V3 c = eyeC(sx) + V3{sx * 0.008f, -0.005f, 0};
    Mesh rim = superEllipsoid({0, 0, 0}, {w + 0.012f, h + 0.012f, 0.012f}, 1.f, e, 40, 10);
    rim.transform(M4::trs(c));
    m.add(rim, frame);
    Mesh l = superEllipsoid({0, 0, 0}, {w, h, 0.01f}, 1.f, e, 40, 10);
    // Moved forward by 0.009, the lens reaches 0.019 in front while the rim ends at 0.012. Without
    // the shift it would be hidden inside the rim.
    l.transform(M4::trs(c + V3{0, 0, 0.009f}));
    m.add(l, lens);
  }
  m.add(tube({eyeC(-1) + V3{w * 0.8f, h * 0.4f, 0.005f}, V3{0, H->eyeY + h * 0.35f, eyeC(1).z + 0.012f}, eyeC(1) - V3{w * 0.8f, -h * 0.4f, -0.005f}}, 0.01f, 0.01f, 8),
        frame);
  m.add(temples(frame, h * 0.3f));
  return m;
}

Model mustache() {
  Model m;
  Material hair = mat("Mustache", "#4a2a1c", 0.8f);
  // Halfway between mouth and eyes, then a little lower, so that the mouth below stays free.
  float y = (H->mouth.y + H->eyeY) / 2 - 0.025f;
  float z = H->mouth.z + 0.012f;
  for (float sx : {-1.f, 1.f}) {
    std::vector<V3> p{{0, y, z + 0.01f}, {sx * 0.04f, y - 0.005f, z}, {sx * 0.085f, y - 0.012f, z - 0.02f}, {sx * 0.115f, y + 0.012f, z - 0.035f},
                      {sx * 0.1f, y + 0.035f, z - 0.035f}};
    auto path = spline(p, 24);
    std::vector<float> r;
    for (size_t i = 0; i < path.size(); ++i) {
      float t = float(i) / (path.size() - 1);
      // Each half is thin at the middle of the face, swells, and is thin again at its tip. At t =
      // 0.5 the radius is about 0.022. From t = 0.87 on, the min holds the sine near zero, leaving
      // 0.006 for the curled end.
      r.push_back(0.006f + 0.024f * std::sin(kPi * std::min(1.f, t * 1.15f)) * (1 - 0.6f * t));
    }
    m.add(tube(path, r, 16), hair);
  }
  return m;
}

Model beard(const char* hexCol, float length, bool braids) {
  Model m;
  Material hair = mat("Beard", hexCol, 0.9f);
  V3 c = H->centre;
  // a soft mass that hugs the jaw and hangs below the chin, leaving the mouth free
  float jawY = H->mouth.y - 0.03f;
  std::vector<V3> spine{{0, jawY + 0.02f, c.z + H->radii.z * 0.55f}, {0, jawY - 0.08f, c.z + H->radii.z * 0.7f},
                        {0, jawY - 0.08f - length * 0.6f, c.z + H->radii.z * 0.75f}, {0, jawY - 0.08f - length, c.z + H->radii.z * 0.6f}};
  auto path = spline(spine, 24);
  std::vector<float> r;
  for (size_t i = 0; i < path.size(); ++i) {
    float t = float(i) / (path.size() - 1);
    // The sine starts at 0.12 of its half wave, so the beard is already about 0.086 thick at the
    // jaw, and it tapers to 0.015 at the end. There the sine can come out slightly negative in
    // float, and pow with a fractional exponent would turn that into NaN, hence the max.
    r.push_back(0.015f + 0.13f * std::pow(std::max(0.f, std::sin(kPi * (0.12f + 0.88f * t))), 0.6f) * (1 - 0.75f * t * t));
  }
  Mesh mass = tube(path, r, 36);
  for (auto& v : mass.pos) {
    // The mass is widened more towards the jaw, up to 2.1 times, than lower down, where the factor
    // is 1.5.
    v.x *= 1.5f + 0.6f * smooth(jawY - 0.12f, jawY + 0.02f, v.y);
    v.z = c.z + (v.z - c.z) * 0.85f;
    // wavy locks
    float a = std::atan2(v.x, v.z - c.z);
    // Nine waves around the beard, each shifting x by up to 0.006. The normals have to be computed
    // after this.
    v.x += 0.006f * std::sin(a * 9);
  }
  mass.computeNormals();
  m.add(mass, hair);
  if (braids) {
    Material bead = mat("Beads", "#d9b64a", 0.3f, 0.6f);
    V3 end = path.back();
    for (float sx : {-1.f, 1.f}) {
      // The braids start from the end of the spine, so they move down with a longer beard.
      std::vector<V3> b{end + V3{sx * 0.05f, 0.04f, 0}, end + V3{sx * 0.055f, -0.04f, 0.01f}, end + V3{sx * 0.05f, -0.1f, 0.0f}};
      auto bp = spline(b, 18);
      // Every third path point carries a lump of hair; the last point is left out because the bead
      // ring goes there.
      for (size_t i = 0; i + 1 < bp.size(); i += 3) m.add(ellipsoid(bp[i], {0.024f, 0.02f, 0.022f}, 14, 10), hair);
      m.add(torus(bp.back() + V3{0, -0.004f, 0}, 0.018f, 0.008f, {0, 1, 0}, 20, 8), bead);
    }
  }
  return m;
}

Model wizardBeard() {
  Model m = beard("#f4f1ea", 0.32f, false);
  // pointed tip
  return m;
}

// ---- body slot ----

Model shirt(const char* mainHex, const char* trimHex, bool collar) {
  Model m;
  Material cloth = mat("Cloth", mainHex, 0.85f), trim = mat("Trim", trimHex, 0.8f);
  cloth.doubleSided = true;
  // The shirt follows the body profile between waist and neck, 6 percent plus 0.008 wider: a
  // radius of 0.20 becomes 0.22. The profile has to run upwards and have points in this range,
  // because front() is used as the hem and back() as the neck.
  std::vector<V2> p;
  for (auto& q : H->bodyProfile)
    if (q.y >= H->waistY - 0.02f && q.y <= H->neckY + 0.01f) p.push_back({q.x * 1.06f + 0.008f, q.y});
  // The spline works on 3D points, so the profile passes through it with z = 0 and is converted
  // back afterwards.
  std::vector<V3> c3;
  for (auto& q : p) c3.push_back({q.x, q.y, 0});
  std::vector<V2> sm;
  for (auto& q : spline(c3, 28)) sm.push_back({q.x, q.y});
  // Depth divided by width: the round lathe and rings are squeezed by this to fit an oval body.
  // The lower limit prevents a division by zero.
  float zk = H->bodyRadii.z / std::max(0.001f, H->bodyRadii.x);
  Mesh body = lathe(sm, 56);
  body.transform(M4::trs({H->bodyCentre.x, 0, H->bodyCentre.z}, {}, {1, 1, zk}));
  m.add(body, cloth);
  Mesh hem = torus({0, sm.front().y, 0}, sm.front().x, 0.012f, {0, 1, 0}, 56, 8);
  hem.transform(M4::trs({H->bodyCentre.x, 0, H->bodyCentre.z}, {}, {1, 1, zk}));
  m.add(hem, trim);
  Mesh neck = torus({0, sm.back().y, 0}, sm.back().x, collar ? 0.02f : 0.012f, {0, 1, 0}, 48, 8);
  neck.transform(M4::trs({H->bodyCentre.x, 0, H->bodyCentre.z}, {}, {1, 1, zk}));
  m.add(neck, trim);
  for (float sx : {-1.f, 1.f}) {
    V3 s{H->shoulderL.x * -sx * -1, H->shoulderL.y, H->shoulderL.z}, e{H->elbowL.x, H->elbowL.y, H->elbowL.z};
    // Both arms are mirrored from the left joints, and fabs makes this independent of the sign the
    // left side has. The factor 0.8 starts the sleeve further in, so that its open end lies
    // towards the body.
    s.x = sx * std::fabs(H->shoulderL.x) * 0.8f;
    e.x = sx * std::fabs(H->elbowL.x);
    // The sleeve covers 55 percent of the way to the elbow, and the cuff ring is turned to face
    // along the arm.
    V3 end = lerp(s, e, 0.55f);
    m.add(tube({s, lerp(s, end, 0.5f), end}, 0.078f, 0.074f, 28, false), cloth);
    m.add(torus(end, 0.074f, 0.01f, norm(end - s), 32, 8), trim);
  }
  return m;
}

// Finds the front of the shirt by interpolating the body radius at the wanted height. Between
// radii 0.20 at y 0.4 and 0.24 at y 0.5, a y of 0.45 gives 0.22, and the cloth there is at 0.2412.
// The factors 1.06 and 0.008 must match those in shirt. The profile has to reach up to y.
V3 chestPoint(float dy) {
  float y = (H->chestY + H->waistY) / 2 + 0.03f + dy;
  float r = 0;
  for (size_t i = 1; i < H->bodyProfile.size(); ++i)
    if (H->bodyProfile[i].y >= y) {
      auto a = H->bodyProfile[i - 1], b = H->bodyProfile[i];
      r = a.x + (b.x - a.x) * (y - a.y) / std::max(1e-6f, b.y - a.y);
      break;
    }
  float zk = H->bodyRadii.z / std::max(0.001f, H->bodyRadii.x);
  return {H->bodyCentre.x, y, H->bodyCentre.z + (r * 1.06f + 0.008f) * zk};
}

// The print is sunk 0.004 into the cloth so that its flat back does not float. Shapes given the
// same dy share one origin, which lets a picture be composed in local coordinates before each
// piece is placed.
Mesh badge(Mesh m, float dy = 0) {
  m.transform(M4::trs(chestPoint(dy) + V3{0, 0, -0.004f}));
  return m;
}

// Runs anticlockwise from +x and does not repeat the first point at the end.
std::vector<V3> circleOutline(float r, int n = 40) {
  std::vector<V3> o;
  for (int i = 0; i < n; ++i) o.push_back({std::cos(2 * kPi * i / n) * r, std::sin(2 * kPi * i / n) * r, 0});
  return o;
}

Model bearShirt() {
  Model m = shirt("#7cc6f2", "#ffffff", true);
  Material face = mat("BearPrint", "#c98a52", 0.8f), dark = mat("PrintDark", "#3b2226", 0.6f), light = mat("PrintLight", "#f6dcb8", 0.8f);
  Mesh head = extrude(circleOutline(0.06f), 0.01f, 0.004f);
  m.add(badge(head), face);
  for (float sx : {-1.f, 1.f}) {
    Mesh ear = extrude(circleOutline(0.024f), 0.01f, 0.004f);
    // The ear centre is about 0.066 from the middle of the face; with a radius of 0.024 it
    // overlaps the face disc of 0.06.
    ear.transform(M4::trs({sx * 0.047f, 0.047f, -0.002f}));
    m.add(badge(ear), face);
    Mesh eye = extrude(circleOutline(0.008f, 16), 0.012f, 0.003f);
    eye.transform(M4::trs({sx * 0.022f, 0.012f, 0.002f}));
    m.add(badge(eye), dark);
  }
  // Thickness and forward offset both grow from face to snout to nose, 0.010, 0.013 and 0.016
  // thick, so each piece shows in front of the one it lies on.
  Mesh snout = extrude(circleOutline(0.024f), 0.013f, 0.004f);
  snout.transform(M4::trs({0, -0.018f, 0.001f}, {}, {1.2f, 0.85f, 1}));
  m.add(badge(snout), light);
  Mesh nose = extrude(circleOutline(0.009f, 16), 0.016f, 0.004f);
  nose.transform(M4::trs({0, -0.01f, 0.002f}));
  m.add(badge(nose), dark);
  return m;
}

Model tshirtCamo() {
  Model m = shirt("#6b7b3a", "#3f4a22", false);
  Rng r(1977);
  const char* cols[] = {"#4b5a28", "#a39560", "#2f3519"};
  float zk = H->bodyRadii.z / std::max(0.001f, H->bodyRadii.x);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 10; ++i) {
      // Heights run from 0.03 above the waist to 0.05 below the neck, so spot centres keep clear
      // of hem and collar.
      float a = r.next() * 2 * kPi, y = H->waistY + 0.03f + r.next() * (H->neckY - H->waistY - 0.08f);
      float rr = 0;
      for (size_t j = 1; j < H->bodyProfile.size(); ++j)
        if (H->bodyProfile[j].y >= y) {
          // Takes the radius of the first profile point at or above y, without interpolating as
          // chestPoint does.
          rr = H->bodyProfile[j].x;
          break;
        }
      rr = rr * 1.06f + 0.008f;
      V3 c{H->bodyCentre.x + std::sin(a) * rr, y, H->bodyCentre.z + std::cos(a) * rr * zk};
      float s = 0.035f + 0.03f * r.next();
      Mesh spot = ellipsoid(c, {s * 1.4f, s * 0.8f, s * 1.4f}, 16, 10);
      // press the spot onto the shirt surface
      for (auto& v : spot.pos) {
        V3 d = v - V3{H->bodyCentre.x, v.y, H->bodyCentre.z};
        // Dividing by zk turns the oval section into a circle, where the distance can be set by
        // plain normalising; the depth is squeezed again when the point is written back. A vertex
        // on the axis has no direction and is left alone. Each colour lies 0.001 further out than
        // the one before.
        d.z /= zk;
        float l = std::sqrt(d.x * d.x + d.z * d.z);
        if (l > 1e-6f) v = {H->bodyCentre.x + d.x / l * (rr + 0.002f + 0.001f * k), v.y, H->bodyCentre.z + d.z / l * (rr + 0.002f + 0.001f * k) * zk};
      }
      spot.computeNormals();
      m.add(spot, mat(std::string("Camo") + char('A' + k), cols[k], 0.85f));
    }
  return m;
}

Model tshirtPro() {
  Model m = shirt("#24222b", "#ff4fb0", false);
  Material stripe = mat("Stripe", "#ff4fb0", 0.6f), bolt = mat("Bolt", "#ffd84a", 0.5f);
  std::vector<V3> b{{-0.02f, 0.06f, 0}, {0.03f, 0.06f, 0}, {0.005f, 0.01f, 0}, {0.035f, 0.01f, 0}, {-0.025f, -0.07f, 0}, {-0.005f, -0.015f, 0}, {-0.035f, -0.015f, 0}};
  std::vector<V3> outline;
  // Each of the seven edges is cut into four, giving 28 points; the modulo joins the last corner
  // to the first.
  for (size_t i = 0; i < b.size(); ++i)
    for (int k = 0; k < 4; ++k) outline.push_back(lerp(b[i], b[(i + 1) % b.size()], k / 4.f));
  // The corners are listed clockwise; reversing them gives the same direction as circleOutline.
  std::reverse(outline.begin(), outline.end());
  m.add(badge(extrude(outline, 0.012f, 0.003f)), bolt);
  for (float sx : {-1.f, 1.f}) {
    std::vector<V3> line;
    for (int i = 0; i <= 12; ++i) {
      float y = H->waistY + 0.02f + (H->neckY - H->waistY - 0.05f) * i / 12.f;
      float rr = 0;
      for (size_t j = 1; j < H->bodyProfile.size(); ++j)
        if (H->bodyProfile[j].y >= y) {
          rr = H->bodyProfile[j].x;
          break;
        }
      // The stripe's axis lies 0.004 outside the cloth, 0.012 against 0.008, so with a radius of
      // 0.012 it is partly sunk into the side of the shirt.
      line.push_back({H->bodyCentre.x + sx * (rr * 1.06f + 0.012f), y, H->bodyCentre.z});
    }
    m.add(tube(line, 0.012f, 0.012f, 8), stripe);
  }
  return m;
}

Model tshirtWinner() {
  Model m = shirt("#f6c445", "#e2433b", true);
  Mesh star = extrude(starOutline({0, 0, 0}, 0.075f, 0.035f, 5, 6), 0.012f, 0.004f);
  std::reverse(star.idx.begin(), star.idx.end());
  star = extrude(starOutline({0, 0, 0}, 0.075f, 0.035f, 5, 6), 0.012f, 0.004f);
  m.add(badge(star, 0.005f), mat("Star", "#e2433b", 0.5f));
  // The ring's inner edge at 0.087 clears the star's tips at 0.075. Both use the same dy and so
  // stay concentric.
  Mesh ring = torus({0, 0, 0}, 0.095f, 0.008f, {0, 0, 1}, 48, 8);
  m.add(badge(ring, 0.005f), mat("Ring", "#ffffff", 0.5f));
  return m;
}

// ---- dizzy chickens ----

Model chick() {
  Model m;
  Material y = mat("Chick", "#ffd84a", 0.6f), o = mat("Beak", "#ff8a2a", 0.4f), k = mat("ChickEyes", "#1c0f1e", 0.2f), r = mat("Comb", "#e2433b", 0.5f);
  // The chick is built around the origin and looks towards +z; the ring in makeAccessories relies
  // on that when it turns each one.
  m.add(ellipsoid({0, 0, 0}, {0.03f, 0.026f, 0.036f}), y);
  m.add(ellipsoid({0, 0.03f, 0.018f}, {0.022f, 0.022f, 0.022f}), y);
  m.add(tube({{0, 0.028f, 0.036f}, {0, 0.026f, 0.05f}}, 0.008f, 0.002f, 10), o);
  for (float sx : {-1.f, 1.f}) {
    m.add(ellipsoid({sx * 0.011f, 0.036f, 0.035f}, {0.004f, 0.005f, 0.003f}, 10, 6), k);
    Mesh wing = ellipsoid({sx * 0.028f, 0.002f, -0.004f}, {0.008f, 0.016f, 0.022f}, 12, 8);
    m.add(wing, y);
  }
  m.add(ellipsoid({0, 0.054f, 0.014f}, {0.004f, 0.01f, 0.012f}, 10, 8), r);
  return m;
}

}  // namespace

// Builds each accessory in turn and writes its model, its manifest entry and its preview image.
// The manifest keeps the order of the list.
void makeAccessories(Out& out, const HeadFrame& bear, Json& manifest) {
  H = &bear;
  // A null make marks an item that needs a node tree and animation of its own, which a plain Model
  // cannot carry.
  struct Item {
    const char* name;
    const char* file;
    const char* slot;
    std::function<Model()> make;
  };
  // The lambdas capture nothing and read H when they are called, so H has to be set before the
  // loop and not merely before this list.
  std::vector<Item> items{
      {"Bandit Hat", "/library/accessories/Head-1/Bandit_Hat.glb", "top", banditHat},
      {"Bear Shirt", "/library/accessories/Body/Bear-shirt.glb", "mouthNeck", bearShirt},
      {"Beard Viking", "/library/accessories/Head-2/beard_viking.glb", "eyes", [] { return beard("#d9772b", 0.1f, true); }},
      {"Beard Wizard", "/library/accessories/Head-2/beard_wizard.glb", "eyes", wizardBeard},
      {"BearTshirt Camo", "/library/accessories/Body/BearTshirt-Camo.glb", "mouthNeck", tshirtCamo},
      {"BearTshirt Pro", "/library/accessories/Body/BearTshirt-Pro.glb", "mouthNeck", tshirtPro},
      {"BearTshirt Winner", "/library/accessories/Body/BearTshirt-Winner.glb", "mouthNeck", tshirtWinner},
      {"Cowboy Hat High", "/library/accessories/Head-1/Cowboy%20hat%20high.glb", "top", [] { return cowboyHat("#9a5b2e", "#3b2226", H->radii.y * 0.85f, 0.09f); }},
      {"Dizzy Chickens", "/library/accessories/Head-1/dizzy_chickens.glb", "top", nullptr},
      {"Hat Santa", "/library/accessories/Head-1/hat_santa.glb", "top", santaHat},
      {"Headphones", "/library/accessories/Head-1/Headphones.glb", "top", headphones},
      {"Military Helmet Camo1 Grey", "/library/accessories/Head-1/Military_Helmet_Camo1_Grey.glb", "top",
       [] { return camoDome("#7d8288", {"#5c6066", "#a4a8ad", "#464a50"}, "#3f4247", 1.12f, 31); }},
      {"Mustache", "/library/accessories/Head-2/mustache.glb", "eyes", mustache},
      {"Round Glasses", "/library/accessories/Head-2/round%20glasses.glb", "eyes", roundGlasses},
      {"Rugby Helmet", "/library/accessories/Head-1/Rugby_Helmet.glb", "top", rugbyHelmet},
      {"Starglasses", "/library/accessories/Head-2/starglasses.glb", "eyes", starGlasses},
      {"Sunglasses B", "/library/accessories/Head-2/Sunglasses-b.glb", "eyes", [] { return sunglasses("#2ec4b6", "#1d2b4a", 0.07f, 0.05f, 0.35f); }},
      {"Sunglasses Black", "/library/accessories/Head-2/Sunglasses-black.glb", "eyes", [] { return sunglasses("#17151c", "#101018", 0.075f, 0.055f, 0.7f); }},
      {"Worker Hardhat", "/library/accessories/Head-1/Worker%20hardhat.glb", "top", hardhat},
  };
  for (auto& it : items) {
    std::string base = slug(it.file);
    std::string fileStr = it.file;
    // The node name comes from the file name: "Cowboy%20hat%20high.glb" is decoded, loses its
    // extension and becomes "Cowboy_hat_high".
    std::string rootName = urlDecode(fileStr.substr(fileStr.rfind('/') + 1));
    rootName = rootName.substr(0, rootName.rfind('.'));
    for (auto& ch : rootName)
      if (ch == ' ') ch = '_';
    Doc d;
    if (it.make) {
      d = rigidModel(rootName, it.make());
    } else {
      // a ring of chicks circling above the head, spinning in a two-second loop
      int root = d.node(rootName);
      // The ring is a separate node at the centre of the circle, so turning it carries the chicks
      // around the head while the root stays still.
      int ring = d.node("ChickenRing", root, {H->centre.x, top() + 0.02f, H->centre.z});
      Model all;
      for (int i = 0; i < 3; ++i) {
        Model c = chick();
        float a = 2 * kPi * i / 3;
        // A quarter turn beyond the position angle makes each chick face along the circle, in the
        // direction of the spin. The middle one of the three sits 0.015 higher.
        c.transform(M4::trs({std::sin(a) * 0.2f, 0.015f * (i % 2), std::cos(a) * 0.2f}, quatAxisAngle({0, 1, 0}, a + kPi / 2), {1.6f, 1.6f, 1.6f}));
        all.add(c);
        Mesh star = extrude(starOutline({0, 0, 0}, 0.04f, 0.019f, 5), 0.01f, 0.004f);
        // Stars stand midway between chicks, 60 degrees on, and face outwards.
        float b = a + kPi / 3;
        star.transform(M4::trs({std::sin(b) * 0.2f, 0.03f, std::cos(b) * 0.2f}, quatAxisAngle({0, 1, 0}, b)));
        all.add(star, mat("Stars", "#fff1a8", 0.4f));
      }
      d.meshNode("Chickens", ring, all.prims(d));
      Channel ch{ring, "rotation", {}, {}};
      // Quarter turns are needed because rotation keys are joined by the shortest way: a single
      // step from 0 to 360 degrees would not move at all. The fifth key, at two seconds, has the
      // same orientation as the first, so the loop has no jump.
      for (int k = 0; k <= 4; ++k) {
        Quat q = quatAxisAngle({0, 1, 0}, k * kPi / 2);
        ch.times.push_back(k * 0.5f);
        ch.values.insert(ch.values.end(), {q.x, q.y, q.z, q.w});
      }
      d.animations.push_back({"Spin", {ch}});
    }
    out.write(it.file, d.glb());
    Json e = modelEntry("accessory", it.name, it.file, it.slot);
    e["slot"] = it.slot;
    manifest["accessories"].push_back(e);
    // The image goes to the path that modelEntry put into the entry, which keeps manifest and file
    // in agreement.
    out.write(e["preview"].get<std::string>(), encodePng(modelThumbnail(d)));
  }
}

}  // namespace cg
