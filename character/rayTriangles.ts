// Ray against posed triangles: posed skinned vertices are computed once per pose by the callers,
// which is far cheaper than the engine's own ray casting against a skinned mesh.

export interface TriangleHit {
  /** Corner indices. */
  a: number;
  b: number;
  c: number;
  /** Barycentric weights of a, b and c at the hit. */
  wa: number;
  wb: number;
  wc: number;
  /** Distance along the ray, in units of the direction's length. */
  t: number;
}

interface Ray {
  origin: { x: number; y: number; z: number };
  dir: { x: number; y: number; z: number };
}

/**
 * The nearest triangle (either side) a ray meets in one mesh, over world-space positions (xyz per
 * vertex) and an optional index; only hits with 0 < t < tMax count.
 */
export function nearestTriangle(world: ArrayLike<number>, index: ArrayLike<number> | null | undefined, ray: Ray, tMax: number): TriangleHit | null {
  let best: TriangleHit | null = null;
  let bestT = tMax;
  const ox = ray.origin.x, oy = ray.origin.y, oz = ray.origin.z;
  const dx = ray.dir.x, dy = ray.dir.y, dz = ray.dir.z;
  const w = world;
  const count = index ? index.length : w.length / 3;
  for (let k = 0; k + 2 < count; k += 3) {
    const a = index ? index[k] : k, b = index ? index[k + 1] : k + 1, c = index ? index[k + 2] : k + 2;
    const ax = w[a * 3], ay = w[a * 3 + 1], az = w[a * 3 + 2];
    const e1x = w[b * 3] - ax, e1y = w[b * 3 + 1] - ay, e1z = w[b * 3 + 2] - az;
    const e2x = w[c * 3] - ax, e2y = w[c * 3 + 1] - ay, e2z = w[c * 3 + 2] - az;
    const px = dy * e2z - dz * e2y, py = dz * e2x - dx * e2z, pz = dx * e2y - dy * e2x;
    const det = e1x * px + e1y * py + e1z * pz;
    if (Math.abs(det) < 1e-12) continue;
    const inv = 1 / det;
    const tx = ox - ax, ty = oy - ay, tz = oz - az;
    const u = (tx * px + ty * py + tz * pz) * inv;
    if (u < 0 || u > 1) continue;
    const qx = ty * e1z - tz * e1y, qy = tz * e1x - tx * e1z, qz = tx * e1y - ty * e1x;
    const v = (dx * qx + dy * qy + dz * qz) * inv;
    if (v < 0 || u + v > 1) continue;
    const t = (e2x * qx + e2y * qy + e2z * qz) * inv;
    if (!(t > 0 && t < bestT)) continue;
    bestT = t;
    best = { a, b, c, wa: 1 - u - v, wb: u, wc: v, t };
  }
  return best;
}
