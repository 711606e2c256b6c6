// The five built-in hair styles, each as a dynamic (skinned, hair bone chains) and a static model.
#include "content.h"
#include "manifest.h"

namespace cg {

namespace {

// The head ellipsoid read by scalp(), scalpNormal() and cap(). makeHair() sets it before calling
// styles(); it points at the caller's object and is not owned here.
const HeadFrame* H = nullptr;

// Angles are in radians: azimuth 0 faces +z, pi/2 faces +x, and elevation pi/2 is the top. A grow
// of 1 lies on the ellipsoid, less lies inside it.
V3 scalp(float azimuth, float elevation, float grow) {
  V3 d{std::cos(elevation) * std::sin(azimuth), std::sin(elevation), std::cos(elevation) * std::cos(azimuth)};
  return H->centre + V3{d.x * H->radii.x, d.y * H->radii.y, d.z * H->radii.z} * grow;
}
// Divides by the radii where scalp() multiplies, because the normal of an ellipsoid follows its
// gradient; the plain direction would be off wherever the radii differ.
V3 scalpNormal(float azimuth, float elevation) {
  V3 d{std::cos(elevation) * std::sin(azimuth), std::sin(elevation), std::cos(elevation) * std::cos(azimuth)};
  return norm(V3{d.x / H->radii.x, d.y / H->radii.y, d.z / H->radii.z});
}

Mesh cap(float grow, float narrow, float hairline) {
  std::vector<V2> p;
  for (int i = 0; i <= 22; ++i) {
    // The profile starts 0.45 radians below the head's equator and ends at the top.
    float a = -0.45f + (kPi / 2 + 0.45f) * i / 22.f;
    p.push_back({std::cos(a) * H->radii.x * grow, std::sin(a) * H->radii.y * grow});
  }
  Mesh m = lathe(p, 56);
  for (auto& v : m.pos) {
    v.x *= narrow;
    // lift the front edge into a hairline above the eyes
    if (v.z > 0) {
      float lim = H->radii.y * hairline * smooth(0, H->radii.x * grow, v.z);
      // Squeezes instead of clamping: a vertex 0.1 below the limit ends 0.012 below it, so rows
      // keep their order and don't collapse onto one line.
      if (v.y < lim) v.y = lim + (v.y - lim) * 0.12f;
    }
  }
  // The profile used radii.x alone, so depth is corrected here. Moving to the centre comes last
  // because the hairline test measures from the origin.
  m.transform(M4::trs(H->centre, {}, {1, 1, H->radii.z / H->radii.x}));
  return m;
}

// A tuft growing from the scalp: out along the normal, then bending by `bend`.
Strand tuft(float az, float el, float length, V3 bend, float r0, int bones = 3) {
  V3 root = scalp(az, el, 0.98f), n = scalpNormal(az, el);
  // Half of the bend acts at the third point and all of it at the tip, so the strand leaves the
  // scalp straight. Its root lies slightly inside the ellipsoid.
  std::vector<V3> ctrl{root, root + n * (length * 0.35f), root + n * (length * 0.65f) + bend * 0.5f, root + n * length + bend};
  Strand s;
  s.path = spline(ctrl, 14);
  s.r0 = r0;
  s.r1 = r0 * 0.12f;
  s.bones = bones;
  return s;
}

struct Style {
  const char* name;
  const char* file;
  const char* colour;
  Mesh capMesh;
  std::vector<Strand> strands;
};

// Needs H to be set. The order of the blocks is the order of the manifest entries within each
// mode.
std::vector<Style> styles() {
  std::vector<Style> out;
  {
    Style s{"Hair Crown", "hair_crown", "#f6c445", cap(1.05f, 1, 0.55f), {}};
    for (int i = 0; i < 9; ++i) {
      float az = 2 * kPi * i / 9 + 0.2f;
      s.strands.push_back(tuft(az, 0.85f, 0.11f, V3{std::sin(az), 0.4f, std::cos(az)} * 0.035f, 0.04f));
    }
    out.push_back(std::move(s));
  }
  {
    Style s{"Hair Mohawk", "hair_mohawk", "#ff4fb0", cap(1.04f, 0.36f, 0.7f), {}};
    for (int i = 0; i < 7; ++i) {
      float th = 0.95f + i * (kPi - 0.35f - 0.95f) / 6.f;  // from the forehead over the top to the back
      // Elevation stops at pi/2, so past the top the angle is mirrored and the azimuth turned to
      // the back. Tuft 2 has th = 1.56 and stays in front; tuft 3 has 1.87 and becomes azimuth pi,
      // elevation 1.27.
      float az = th > kPi / 2 ? kPi : 0.f, el = th > kPi / 2 ? kPi - th : th;
      s.strands.push_back(tuft(az, el, 0.13f - 0.008f * std::abs(i - 2), V3{0, 0.02f, -0.05f}, 0.038f));
    }
    out.push_back(std::move(s));
  }
  {
    Style s{"Hair Quiff", "hair_quiff", "#5b3a29", cap(1.05f, 1, 0.6f), {}};
    for (int i = 0; i < 5; ++i) {
      float az = -0.5f + 0.25f * i;
      s.strands.push_back(tuft(az, 0.95f, 0.15f, V3{0, -0.03f, 0.13f}, 0.065f, 4));
    }
    for (int i = 0; i < 6; ++i) {
      // Runs from +x round the back to -x, leaving the front to the longer tufts above.
      float az = kPi / 2 + kPi * i / 5.f;
      s.strands.push_back(tuft(az, 0.3f, 0.06f, V3{0, -0.03f, 0}, 0.035f, 2));
    }
    out.push_back(std::move(s));
  }
  {
    Style s{"Hair Sideswept", "hair_sideswept", "#e8875a", cap(1.05f, 1, 0.62f), {}};
    for (int i = 0; i < 6; ++i) {
      float az = 0.55f - 0.18f * i;
      s.strands.push_back(tuft(az, 1.0f - 0.04f * i, 0.13f + 0.01f * i, V3{-0.1f, -0.06f, 0.05f}, 0.042f, 3));
    }
    for (int i = 0; i < 4; ++i) s.strands.push_back(tuft(kPi * 0.6f + 0.25f * i, 0.25f, 0.07f, V3{0, -0.04f, -0.01f}, 0.035f, 2));
    out.push_back(std::move(s));
  }
  {
    Style s{"Hair Spiky", "hair_spiky", "#3d7be0", cap(1.05f, 1, 0.58f), {}};
    // The fixed seed keeps lengths the same from run to run. A skipped tuft draws no number, so
    // changing the forehead test also changes the lengths of the tufts after it.
    Rng r(77);
    for (int ring = 0; ring < 3; ++ring) {
      int n = ring == 0 ? 4 : (ring == 1 ? 7 : 9);
      for (int i = 0; i < n; ++i) {
        float az = 2 * kPi * (i + 0.5f * ring) / n;
        float el = 1.35f - ring * 0.4f;
        // Drops three of the nine tufts in the lowest ring, those at 40, 320 and 360 degrees.
        if (ring == 2 && std::cos(az) > 0.6f) continue;  // keep the forehead clear
        s.strands.push_back(tuft(az, el, 0.1f + 0.03f * r.next(), V3{0, 0.02f, 0}, 0.036f));
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

void makeHair(Out& out, const HeadFrame& bear, Json& manifest) {
  H = &bear;
  // Built once and shared by both modes, so a pair has the same cap and strands.
  auto all = styles();
  for (const char* mode : {"dynamic", "static"}) {
    bool dynamic = std::string(mode) == "dynamic";
    for (auto& s : all) {
      std::string file = std::string("/library/head-hair/") + (dynamic ? "Dynamic/" : "Static/") + s.file + ".glb";
      Material m = mat("Hair", s.colour, 0.7f);
      Model capModel;
      capModel.add(s.capMesh, m);
      Doc d = hairModel(s.file, capModel, s.strands, m, dynamic, H->centre);
      out.write(file, d.glb());
      Json e = modelEntry("head-hair", s.name, file, mode);
      e["mode"] = mode;
      std::string id = e["id"];
      // Cutting off the mode gives both variants one pairId, such as
      // "bundled:head-hair:hair-crown-glb".
      e["pairId"] = id.substr(0, id.rfind(':'));
      manifest["headHair"].push_back(e);
      out.write(e["preview"].get<std::string>(), encodePng(modelThumbnail(d)));
    }
  }
}

}  // namespace cg
