// The spring simulation that makes bones swing: strands of worn head hair, the free bones of an
// accessory (tassels, feathers) and the character's own free bones (ears, antennae, tails). Each
// simulated chain keeps its authored pose as the rest target and lags, overshoots and settles when
// what carries it moves. One simulation per simulated model, at most 128 joints.
import {
  Box3,
  type Bone,
  Matrix4,
  Mesh,
  MeshBasicMaterial,
  type Object3D,
  Quaternion,
  type SkinnedMesh,
  SphereGeometry,
  Vector3,
} from 'three';
import type { HairState } from '../stage/records';
import { clamp, isBone, walk, worldVertexPositions } from './names';

export const MAX_JOINTS = 128;
export const PREVIEW_NAME = 'WobbletHairColliderPreview';
const CONE = Math.PI / 3;
const TINY = 0.00000001;

export type HairSettings = {
  enabled: boolean;
  roots: string[];
  stiffness: number;
  damping: number;
  strength: number;
  gravity: number;
  colliderEnabled: boolean;
  colliderRadius: number;
  colliderCenter: { x: number; y: number; z: number };
};

export const HAIR_DEFAULTS: Readonly<HairSettings> = Object.freeze({
  enabled: false,
  roots: [],
  stiffness: 0.55,
  damping: 0.65,
  strength: 0.7,
  gravity: 0.12,
  colliderEnabled: true,
  colliderRadius: 0.28,
  colliderCenter: { x: 0, y: -0.18, z: 0 },
});

const unitValue = (v: unknown, fallback: number, lo = 0, hi = 1) =>
  typeof v === 'number' && Number.isFinite(v) ? clamp(v, lo, hi) : fallback;

/** Settings as stored anywhere (records, fits) made safe: defaults for the missing, ranges kept. */
export function normaliseHairSettings(input: unknown): HairSettings {
  const s = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>;
  const roots: string[] = [];
  if (Array.isArray(s.roots)) {
    for (const r of s.roots) if (typeof r === 'string' && !roots.includes(r) && roots.length < MAX_JOINTS) roots.push(r);
  }
  const c = (s.colliderCenter && typeof s.colliderCenter === 'object' ? s.colliderCenter : {}) as Record<string, unknown>;
  const d = HAIR_DEFAULTS;
  return {
    enabled: s.enabled === true,
    roots,
    stiffness: unitValue(s.stiffness, d.stiffness),
    damping: unitValue(s.damping, d.damping),
    strength: unitValue(s.strength, d.strength),
    gravity: unitValue(s.gravity, d.gravity),
    colliderEnabled: s.colliderEnabled !== false,
    colliderRadius: unitValue(s.colliderRadius, d.colliderRadius),
    colliderCenter: {
      x: unitValue(c.x, d.colliderCenter.x, -1, 1),
      y: unitValue(c.y, d.colliderCenter.y, -1, 1),
      z: unitValue(c.z, d.colliderCenter.z, -1, 1),
    },
  };
}

const HAIR_NAME = /hair|bang|fringe|ponytail|pigtail|braid|髪|髮|毛|capell|cabell|cabelo/i;
const STRUCTURAL = /(^|[_.:\-\s])(head|body|hips|pelvis|spine\d*|chest|torso|root)($|[_.:\-\s])/i;

/** Head, body, hips, pelvis, spine, chest, torso or root as a word of the name. */
export function isStructuralName(name: string): boolean {
  return STRUCTURAL.test(name);
}

/** Structural nodes of a model and all their ancestors up to the model. */
export function structuralExclusions(model: Object3D, ignored: readonly Object3D[] = []): Set<Object3D> {
  const out = new Set<Object3D>();
  const visit = (n: Object3D) => {
    if (ignored.includes(n)) return;
    if (n.name && isStructuralName(n.name)) {
      for (let p: Object3D | null = n; p && p !== model.parent; p = p.parent) {
        out.add(p);
        if (p === model) break;
      }
    }
    for (const c of n.children) visit(c);
  };
  visit(model);
  return out;
}

/**
 * World matrices of a node's ancestors and the node itself, parents first, recomputed whatever
 * their flags say (groups whose matrix is set directly never flag themselves); with `subtree`,
 * every descendant too.
 */
export function refreshWorldMatrices(node: Object3D, subtree = false): void {
  const chain: Object3D[] = [];
  for (let p: Object3D | null = node; p; p = p.parent) chain.push(p);
  for (let i = chain.length - 1; i >= 0; i--) {
    const n = chain[i];
    if (n.matrixAutoUpdate) n.updateMatrix();
    if (n.parent) n.matrixWorld.multiplyMatrices(n.parent.matrixWorld, n.matrix);
    else n.matrixWorld.copy(n.matrix);
    n.matrixWorldNeedsUpdate = false;
  }
  if (subtree) for (const c of node.children) c.updateMatrixWorld(true);
}

export interface HairSimulationOptions {
  model: Object3D;
  /** The node the collider preview hangs under. */
  previewParent: Object3D;
  excluded?: ReadonlySet<Object3D>;
  /** For a bone, the frame whose motion drives it (motion-only simulations). */
  motionSource?: (bone: Bone) => Object3D | null;
  /** Subtrees that are not part of the model (frames and what hangs on them). */
  ignored?: readonly Object3D[];
}

interface Joint {
  bone: Bone;
  localTail: Vector3;
  localTailDir: Vector3;
  base: Quaternion;
  tail: Vector3;
  prev: Vector3;
  origin: Vector3;
  length: number;
  /** The rest target of the last sub-step, world space. */
  target: Vector3;
  initialised: boolean;
  /** Nodes between the nearest simulated ancestor (exclusive) and the bone (exclusive), top first. */
  between: Object3D[];
  driverMatrix: Matrix4 | null;
  authoredOrigin: Vector3;
  authoredTail: Vector3;
}

// Scratch values: the simulation runs on one thread and never re-enters.
const _o = new Vector3();
const _t = new Vector3();
const _d = new Vector3();
const _v = new Vector3();
const _next = new Vector3();
const _a = new Vector3();
const _b = new Vector3();
const _w = new Vector3();
const _p = new Vector3();
const _m = new Matrix4();
const _inv = new Matrix4();
const _q = new Quaternion();
const _q2 = new Quaternion();
const _box = new Box3();
const _s = new Vector3();

export class HairSimulation {
  readonly model: Object3D;
  private readonly previewParent: Object3D;
  private readonly excluded: ReadonlySet<Object3D>;
  private readonly motionSource: ((bone: Bone) => Object3D | null) | null;
  private readonly bones: Bone[] = [];
  private readonly keys = new Map<Bone, string>();
  private readonly autoRoots: Bone[] = [];
  private readonly restBox = new Box3();
  private readonly boxCentre = new Vector3();
  private unit = 0.001;
  private joints: Joint[] = [];
  private settings: HairSettings = normaliseHairSettings({});
  private truncated = false;
  private poseApplied = false;
  private automaticCollider = false;
  private motionOnly = false;
  private preview = false;
  private previewSuppressed = false;
  private sphere: Mesh | null = null;
  private readonly cullFlags = new Map<SkinnedMesh, boolean>();
  private released = false;
  private readonly colliderCentre = new Vector3();
  private colliderR = 0;

  constructor(options: HairSimulationOptions) {
    this.model = options.model;
    this.previewParent = options.previewParent;
    this.excluded = options.excluded ?? new Set();
    this.motionSource = options.motionSource ?? null;
    const ignored = new Set(options.ignored ?? []);

    // The bones some skinned mesh of the model uses, in depth-first order.
    const used = new Set<Bone>();
    const nodes: Object3D[] = [];
    const visit = (n: Object3D) => {
      if (ignored.has(n)) return;
      nodes.push(n);
      const skinned = n as SkinnedMesh;
      if (skinned.isSkinnedMesh && skinned.skeleton) for (const b of skinned.skeleton.bones) if (b) used.add(b);
      for (const c of n.children) visit(c);
    };
    visit(this.model);
    for (const n of nodes) {
      if (isBone(n) && used.has(n) && !this.excluded.has(n)) {
        this.keys.set(n, `bone:${this.bones.length}`);
        this.bones.push(n);
      }
    }
    const listed = new Set(this.bones);
    for (const b of this.bones) {
      if (!HAIR_NAME.test(b.name)) continue;
      let covered = false;
      for (let p = b.parent; p && p !== this.model.parent; p = p.parent) {
        if (listed.has(p as Bone) && HAIR_NAME.test(p.name)) covered = true;
        if (p === this.model) break;
      }
      if (!covered) this.autoRoots.push(b);
    }

    // Rest box in the model's own space, from the meshes' boxes.
    refreshWorldMatrices(this.model, true);
    _inv.copy(this.model.matrixWorld).invert();
    this.restBox.makeEmpty();
    for (const n of nodes) {
      const mesh = n as Mesh;
      if (!mesh.isMesh || !mesh.geometry) continue;
      if (!mesh.geometry.boundingBox) mesh.geometry.computeBoundingBox();
      _box.copy(mesh.geometry.boundingBox!).applyMatrix4(_m.multiplyMatrices(_inv, mesh.matrixWorld));
      this.restBox.union(_box);
    }
    this.measureUnit();
    for (const n of nodes) if ((n as SkinnedMesh).isSkinnedMesh) this.cullFlags.set(n as SkinnedMesh, n.frustumCulled);
  }

  private measureUnit(): void {
    if (this.restBox.isEmpty()) {
      this.boxCentre.set(0, 0, 0);
      this.unit = 0.001;
      return;
    }
    this.restBox.getCenter(this.boxCentre);
    const size = this.restBox.getSize(_s);
    this.unit = Math.max(0.001, size.x, size.y, size.z);
  }

  get boneCount(): number {
    return this.bones.length;
  }

  get jointCount(): number {
    return this.joints.length;
  }

  /** Head hair: automatic roots (or every top chain), fixed stiff settings, automatic collider. */
  configureAsHeadHair(): HairState {
    if (!this.automaticCollider) {
      // The rest box again, from every vertex in its current skinned pose, in model space.
      refreshWorldMatrices(this.model, true);
      _inv.copy(this.model.matrixWorld).invert();
      this.restBox.makeEmpty();
      walk(this.model, (n) => {
        const mesh = n as Mesh;
        if (!mesh.isMesh || !mesh.geometry?.getAttribute('position')) return;
        const p = worldVertexPositions(mesh);
        for (let i = 0; i < p.length; i += 3) this.restBox.expandByPoint(_v.set(p[i], p[i + 1], p[i + 2]).applyMatrix4(_inv));
      });
      this.measureUnit();
      this.automaticCollider = true;
    }
    const listed = new Set(this.bones);
    const roots = this.autoRoots.length ? [] : this.bones.filter((b) => !listed.has(b.parent as Bone)).map((b) => this.keys.get(b)!);
    const size = this.restBox.isEmpty() ? new Vector3() : this.restBox.getSize(new Vector3());
    const r = Math.max(0.06, (0.35 * Math.max(size.x, size.z)) / this.unit);
    return this.configure({
      enabled: true,
      roots,
      stiffness: 0.9,
      damping: 0.9,
      strength: 0.12,
      gravity: 0.03,
      colliderEnabled: true,
      colliderRadius: r,
      colliderCenter: { x: 0, y: -size.y / (2 * this.unit) - r - 0.04, z: 0 },
    });
  }

  /** Free bones of an accessory or character, driven by their frames; no gravity, no collider. */
  configureAsDynamicAccessory(skipHairAncestors: boolean, settings?: unknown): HairState {
    this.motionOnly = true;
    const listed = new Set(this.bones);
    const skipped = new Set<Bone>();
    if (skipHairAncestors) {
      for (const root of this.autoRoots) {
        for (let p = root.parent; p; p = p.parent) if (listed.has(p as Bone)) skipped.add(p as Bone);
      }
    }
    const roots = this.bones
      .filter((b) => !skipped.has(b) && (!listed.has(b.parent as Bone) || skipped.has(b.parent as Bone)))
      .map((b) => this.keys.get(b)!);
    const given = settings && typeof settings === 'object' ? (settings as Record<string, unknown>) : {};
    return this.configure({
      stiffness: 0.9,
      damping: 0.9,
      strength: 0.12,
      ...given,
      enabled: roots.length > 0,
      roots,
      gravity: 0,
      colliderEnabled: false,
    });
  }

  configure(input: unknown): HairState {
    this.restorePose();
    const before = this.settings;
    const next = normaliseHairSettings(input);
    this.settings = next;
    for (const [mesh, flag] of this.cullFlags) mesh.frustumCulled = next.enabled ? false : flag;
    const rootsChanged = before.roots.length !== next.roots.length || before.roots.some((r, i) => r !== next.roots[i]);
    if (before.enabled !== next.enabled || rootsChanged || (next.enabled && this.joints.length === 0 && !this.built)) this.rebuild();
    this.reset();
    this.placePreview();
    return this.state();
  }

  private built = false;

  private rebuild(): void {
    this.built = true;
    this.joints = [];
    this.truncated = false;
    if (!this.settings.enabled) return;
    const byKey = new Map([...this.keys].map(([b, k]) => [k, b]));
    const roots = this.settings.roots.length
      ? this.settings.roots.map((k) => byKey.get(k)).filter((b): b is Bone => !!b)
      : this.autoRoots;
    const reached = new Set<Bone>();
    const listed = new Set(this.bones);
    const reach = (n: Object3D) => {
      if (this.excluded.has(n)) return;
      if (listed.has(n as Bone)) reached.add(n as Bone);
      for (const c of n.children) reach(c);
    };
    for (const r of roots) reach(r);
    for (const bone of this.bones) {
      if (!reached.has(bone)) continue;
      const localTail = this.localTailOf(bone);
      if (!localTail) continue;
      if (this.joints.length >= MAX_JOINTS) {
        this.truncated = true;
        break;
      }
      this.joints.push({
        bone,
        localTail,
        localTailDir: localTail.clone().normalize(),
        base: bone.quaternion.clone(),
        tail: new Vector3(),
        prev: new Vector3(),
        origin: new Vector3(),
        length: 0,
        target: new Vector3(),
        initialised: false,
        between: [],
        driverMatrix: null,
        authoredOrigin: new Vector3(),
        authoredTail: new Vector3(),
      });
    }
    // The nodes between each joint and its nearest simulated ancestor, refreshed per step.
    const simulated = new Set(this.joints.map((j) => j.bone as Object3D));
    for (const j of this.joints) {
      const chain: Object3D[] = [];
      let p = j.bone.parent;
      while (p && !simulated.has(p)) {
        chain.unshift(p);
        p = p.parent;
      }
      j.between = p ? chain : [];
    }
  }

  private localTailOf(bone: Bone): Vector3 | null {
    for (const c of bone.children) if (isBone(c) && c.position.lengthSq() > 0) return c.position.clone();
    const back = bone.position.clone().applyQuaternion(_q.copy(bone.quaternion).invert()).multiplyScalar(0.5);
    return back.lengthSq() > 0 ? back : null;
  }

  /** Puts the bones back to the rotation they had before the last update. */
  restorePose(): void {
    if (!this.poseApplied) return;
    for (const j of this.joints) j.bone.quaternion.copy(j.base);
    this.poseApplied = false;
  }

  /** Every joint restarts at its rest target on the next update. */
  reset(): void {
    for (const j of this.joints) {
      j.initialised = false;
      j.driverMatrix = null;
    }
  }

  getSettings(): HairSettings {
    return structuredClone(this.settings);
  }

  state(): HairState {
    return {
      settings: this.getSettings(),
      bones: this.bones.map((b) => ({ key: this.keys.get(b)!, name: b.name || this.keys.get(b)! })),
      jointCount: this.joints.length,
      truncated: this.truncated,
    };
  }

  setPreview(on: boolean): void {
    this.preview = on === true;
    this.placePreview();
  }

  setPreviewSuppressed(on: boolean): void {
    if (this.previewSuppressed === on) return;
    this.previewSuppressed = on;
    this.placePreview();
  }

  /** The collider in world space: centre into `centre`, radius returned. */
  private computeCollider(): number {
    refreshWorldMatrices(this.model);
    const mw = this.model.matrixWorld;
    if (this.automaticCollider) {
      if (this.restBox.isEmpty()) return 0;
      _box.copy(this.restBox).applyMatrix4(mw);
      const size = _box.getSize(_s);
      const s = Math.max(0.001, size.x, size.y, size.z);
      const r = Math.max(0.06 * s, 0.35 * Math.max(size.x, size.z));
      _box.getCenter(this.colliderCentre);
      this.colliderCentre.y = _box.min.y - r - 0.04 * s;
      return r;
    }
    const c = this.settings.colliderCenter;
    this.colliderCentre.set(c.x, c.y, c.z).multiplyScalar(this.unit).add(this.boxCentre).applyMatrix4(mw);
    return Math.max(0.000001, this.unit * this.settings.colliderRadius * this.worldScale());
  }

  private worldScale(): number {
    const e = this.model.matrixWorld.elements;
    const sx = Math.hypot(e[0], e[1], e[2]);
    const sy = Math.hypot(e[4], e[5], e[6]);
    const sz = Math.hypot(e[8], e[9], e[10]);
    return Math.max(sx, sy, sz);
  }

  /** The collider now, in world space (for tests and the preview). */
  collider(): { centre: Vector3; radius: number } {
    const radius = this.computeCollider();
    return { centre: this.colliderCentre.clone(), radius };
  }

  private placePreview(): void {
    const s = this.settings;
    const show = this.preview && !this.previewSuppressed && s.enabled && s.colliderEnabled && !this.released;
    if (!show) {
      if (this.sphere) this.sphere.visible = false;
      return;
    }
    if (!this.sphere) {
      const material = new MeshBasicMaterial({ color: 0xec66c6, wireframe: true, transparent: true, opacity: 0.55, depthWrite: false });
      this.sphere = new Mesh(new SphereGeometry(1, 16, 10), material);
      this.sphere.name = PREVIEW_NAME;
      this.sphere.userData.hairPhysicsHelper = true;
      this.sphere.raycast = () => {};
      this.previewParent.add(this.sphere);
    }
    const r = this.computeCollider();
    refreshWorldMatrices(this.previewParent);
    _m.compose(this.colliderCentre, _q.identity(), _s.setScalar(Math.max(r, 0.000001)));
    _m.premultiply(_inv.copy(this.previewParent.matrixWorld).invert());
    _m.decompose(this.sphere.position, this.sphere.quaternion, this.sphere.scale);
    this.sphere.visible = true;
  }

  /** One step of dt seconds (the render tick's; capped at 0.05 s). */
  update(dt: number): void {
    const s = this.settings;
    if (!s.enabled || !this.joints.length || !(dt > 0) || !Number.isFinite(dt)) return;
    for (const j of this.joints) j.base.copy(j.bone.quaternion);
    if (s.strength <= 0) {
      this.reset();
      return;
    }
    const step = Math.min(dt, 0.05);
    const n = Math.min(6, Math.max(1, Math.ceil(step * 120)));
    const h = step / n;
    const keep = Math.exp(-(1 + 14 * s.damping) * h);
    const pull = (20 + 220 * s.stiffness) * h * h;

    // Once per update: every world matrix of the model in its base pose.
    refreshWorldMatrices(this.model, true);

    if (this.motionOnly && this.motionSource) {
      for (const j of this.joints) {
        const driver = this.motionSource(j.bone);
        if (!driver) continue;
        refreshWorldMatrices(driver);
        const D = driver.matrixWorld;
        _o.setFromMatrixPosition(j.bone.matrixWorld);
        _t.copy(j.localTail).applyMatrix4(j.bone.matrixWorld);
        if (j.initialised && j.driverMatrix) {
          _m.copy(j.driverMatrix).invert().premultiply(D);
          _v.copy(j.authoredTail).applyMatrix4(_m);
          _d.subVectors(_t, _v);
          j.tail.add(_d);
          j.prev.add(_d);
          _v.copy(j.authoredOrigin).applyMatrix4(_m);
          j.origin.add(_d.subVectors(_o, _v));
        }
        (j.driverMatrix ??= new Matrix4()).copy(D);
        j.authoredOrigin.copy(_o);
        j.authoredTail.copy(_t);
      }
    }

    const u = Math.max(0.000001, this.unit * this.worldScale());
    const R = s.colliderEnabled ? this.computeCollider() : 0;
    const C = this.colliderCentre;
    const fall = s.gravity * s.strength * u * 3 * h * h;

    for (let step = 0; step < n; step++) {
      for (const j of this.joints) {
        const bone = j.bone;
        for (const node of j.between) {
          node.updateMatrix();
          node.matrixWorld.multiplyMatrices(node.parent!.matrixWorld, node.matrix);
        }
        bone.quaternion.copy(j.base);
        bone.updateMatrix();
        bone.matrixWorld.multiplyMatrices(bone.parent!.matrixWorld, bone.matrix);
        _o.setFromMatrixPosition(bone.matrixWorld);
        _t.copy(j.localTail).applyMatrix4(bone.matrixWorld);
        const L = _t.distanceTo(_o);
        if (!Number.isFinite(L) || L < TINY) continue;
        _d.subVectors(_o, j.origin);
        if (!j.initialised || _d.length() > 0.5 * u || Math.abs(L - j.length) > 0.05 * L) {
          j.tail.copy(_t);
          j.prev.copy(_t);
          j.origin.copy(_o);
          j.length = L;
          j.initialised = true;
          _d.set(0, 0, 0);
        }
        _d.multiplyScalar(1 - s.strength);
        j.tail.add(_d);
        j.prev.add(_d);

        _v.subVectors(j.tail, j.prev).multiplyScalar(keep);
        _next.copy(j.tail).add(_v).addScaledVector(_a.subVectors(_t, j.tail), pull);
        _next.y -= fall;

        // Never more than 60 degrees from the rest direction.
        _a.subVectors(_t, _o).normalize();
        _b.subVectors(_next, _o);
        if (_b.lengthSq() === 0) _b.copy(_a);
        else _b.normalize();
        const angle = _a.angleTo(_b);
        if (angle > CONE) {
          _q.setFromUnitVectors(_a, _b);
          _q2.identity().slerp(_q, CONE / angle);
          _b.copy(_a).applyQuaternion(_q2);
        }
        _next.copy(_o).addScaledVector(_b, L);

        // The collider sphere, last.
        if (s.colliderEnabled && R > 0) {
          _w.subVectors(C, _o);
          const c = _w.length();
          if (c >= TINY && !(R >= c + L) && !(R <= Math.abs(c - L))) {
            _w.divideScalar(c);
            _b.subVectors(_next, _o).normalize();
            const q = clamp((L * L + c * c - R * R) / (2 * L * c), -1, 1);
            const dot = _b.dot(_w);
            if (dot > q) {
              _p.copy(_b).addScaledVector(_w, -dot);
              if (_p.lengthSq() < 1e-24) {
                _p.set(1, 0, 0).cross(_w);
                if (_p.lengthSq() < 1e-24) _p.set(0, 1, 0).cross(_w);
              }
              _p.normalize().multiplyScalar(Math.sqrt(1 - q * q));
              _b.copy(_w).multiplyScalar(q).add(_p);
              _next.copy(_o).addScaledVector(_b, L);
            }
          }
        }

        if (!Number.isFinite(_next.x) || !Number.isFinite(_next.y) || !Number.isFinite(_next.z)) {
          j.initialised = false;
          continue;
        }
        j.prev.copy(j.tail);
        j.tail.copy(_next);
        j.origin.copy(_o);
        j.length = L;
        j.target.copy(_t);

        // Turn the bone so that its tail points at the new tip.
        _inv.copy(bone.matrixWorld).invert();
        _v.copy(_next).applyMatrix4(_inv);
        if (_v.lengthSq() > 0) {
          _v.normalize();
          _q.setFromUnitVectors(j.localTailDir, _v);
          bone.quaternion.copy(j.base).multiply(_q).normalize();
          bone.updateMatrix();
          bone.matrixWorld.multiplyMatrices(bone.parent!.matrixWorld, bone.matrix);
        }
      }
    }
    this.poseApplied = true;
    this.placePreview();
  }

  /** Tip positions of the joints in world space (tests, diagnostics). */
  tips(): { bone: Bone; tail: Vector3; origin: Vector3; target: Vector3; initialised: boolean }[] {
    return this.joints.map((j) => ({
      bone: j.bone,
      tail: j.tail.clone(),
      origin: j.origin.clone(),
      target: j.target.clone(),
      initialised: j.initialised,
    }));
  }

  release(): void {
    if (this.released) return;
    this.restorePose();
    for (const [mesh, flag] of this.cullFlags) mesh.frustumCulled = flag;
    if (this.sphere) {
      this.sphere.removeFromParent();
      this.sphere.geometry.dispose();
      (this.sphere.material as MeshBasicMaterial).dispose();
      this.sphere = null;
    }
    this.joints = [];
    this.released = true;
  }
}
