// The builder dialog's live preview: its own renderer and scene, the assembled model with flat
// pictures of the chosen eyes and mouth at the markers, and the ear twitch while it is on.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { EYE_DESIGNS } from '../../face/eyesCatalogue';
import { MOUTH_DESIGNS } from '../../face/mouthCatalogue';
import { type AssembledCharacter, type AssembledEar, facePieceSizes, poseTwitch } from '../assembly';
import type { BuilderDesign } from '../design';

export interface ShownModel {
  root: THREE.Object3D;
  ears: AssembledEar[];
  twitch: boolean;
  /** What this model made for itself and releases with it (never the cached parts or textures). */
  own: { geometries: THREE.BufferGeometry[]; materials: THREE.Material[] };
  /** The design it was assembled from. */
  design?: BuilderDesign;
}

const FRONT = new THREE.Vector3(0, 0.62, 2.55);
const TARGET = new THREE.Vector3(0, 0.5, 0);

/** The "right" and "left" artwork of an eye design (designs drawn once use the same picture). */
export function eyePictures(style: string): { left: string; right: string } {
  const design = EYE_DESIGNS.find((d) => d.id === style) ?? EYE_DESIGNS[0];
  const left = design.preview;
  return { left, right: left.includes('-left.') ? left.replace('-left.', '-right.') : left };
}

export const mouthPicture = (style: string): string => (MOUTH_DESIGNS.find((d) => d.id === style) ?? MOUTH_DESIGNS[0]).picture;

/**
 * Collects the geometries and materials of an assembled model that belong to it alone: every
 * material (instances carry their own copies) and every geometry that is not a cached part's.
 */
export function ownedResources(root: THREE.Object3D, shared: ReadonlySet<THREE.BufferGeometry>): ShownModel['own'] {
  const geometries = new Set<THREE.BufferGeometry>();
  const materials = new Set<THREE.Material>();
  root.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    if (!shared.has(mesh.geometry)) geometries.add(mesh.geometry);
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) materials.add(m);
  });
  return { geometries: [...geometries], materials: [...materials] };
}

let openPreview: BuilderPreview | null = null;
/** The preview of the open builder dialog, if any. */
export const currentPreview = (): BuilderPreview | null => openPreview;

export class BuilderPreview {
  readonly renderer: THREE.WebGLRenderer;
  private readonly scene = new THREE.Scene();
  private readonly camera = new THREE.PerspectiveCamera(30, 1, 0.01, 30);
  private readonly orbit: OrbitControls;
  private readonly floor: THREE.Mesh;
  private readonly pictures = new Map<string, THREE.Texture>();
  private readonly arrivals = new Map<string, Promise<void>>();
  private readonly loader = new THREE.TextureLoader();
  private readonly observer: ResizeObserver | null;
  private readonly started = performance.now();
  private model: ShownModel | null = null;
  private frame = 0;
  /** Frames drawn, for tests that watch the preview run. */
  frames = 0;
  /** Models shown so far and when the last one was (performance.now()), for measurements. */
  shown = 0;
  shownAt = 0;

  /** `animate: false` draws only on request (drawPixels) and is not the dialog's preview. */
  constructor(
    private readonly host: HTMLElement,
    { animate = true }: { animate?: boolean } = {},
  ) {
    this.renderer = new THREE.WebGLRenderer({ antialias: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    this.renderer.outputColorSpace = THREE.SRGBColorSpace;
    this.renderer.toneMapping = THREE.ACESFilmicToneMapping;
    this.renderer.domElement.className = 'builder-canvas';
    host.appendChild(this.renderer.domElement);

    this.scene.background = new THREE.Color('#2f0934');
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x4a2c48, 2.2));
    const key = new THREE.DirectionalLight(0xffffff, 2.4);
    key.position.set(1.6, 2.6, 3);
    this.scene.add(key);
    const fill = new THREE.DirectionalLight(0xffe2d0, 0.8);
    fill.position.set(-2, 1, 1.5);
    this.scene.add(fill);
    this.floor = new THREE.Mesh(new THREE.CircleGeometry(0.62, 48), new THREE.MeshBasicMaterial({ color: '#40174a' }));
    this.floor.rotation.x = -Math.PI / 2;
    this.scene.add(this.floor);

    this.orbit = new OrbitControls(this.camera, this.renderer.domElement);
    this.orbit.enableDamping = true;
    this.orbit.minDistance = 0.8;
    this.orbit.maxDistance = 5;
    this.frontView();

    this.observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.resize()) : null;
    this.observer?.observe(host);
    this.resize();
    if (animate) {
      this.frame = requestAnimationFrame(this.tick);
      openPreview = this;
    }
  }

  frontView(): void {
    this.camera.position.copy(FRONT);
    this.orbit.target.copy(TARGET);
    this.camera.lookAt(TARGET);
    this.orbit.update();
  }

  private resize(): void {
    const w = this.host.clientWidth;
    const h = this.host.clientHeight;
    if (!w || !h) return;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
  }

  private readonly tick = () => {
    this.frame = requestAnimationFrame(this.tick);
    if (this.model?.twitch) poseTwitch(this.model.ears, (performance.now() - this.started) / 1000);
    this.orbit.update();
    this.renderer.render(this.scene, this.camera);
    this.frames += 1;
  };

  private picture(url: string): THREE.Texture {
    let texture = this.pictures.get(url);
    if (!texture) {
      let arrived = () => {};
      this.arrivals.set(url, new Promise<void>((resolve) => (arrived = resolve)));
      // A picture that fails to load leaves the plane empty; either way it has arrived.
      texture = this.loader.load(url, () => arrived(), undefined, () => arrived());
      texture.colorSpace = THREE.SRGBColorSpace;
      this.pictures.set(url, texture);
    }
    return texture;
  }

  /** Resolves when every eye and mouth picture asked for so far has loaded (or failed). */
  async picturesReady(): Promise<void> {
    await Promise.all(this.arrivals.values());
  }

  /** Draws one frame now and reads it back: RGBA rows from the top, at the drawing-buffer size. */
  drawPixels(): Uint8ClampedArray {
    this.resize();
    this.renderer.render(this.scene, this.camera);
    const gl = this.renderer.getContext();
    const { x: w, y: h } = this.renderer.getDrawingBufferSize(new THREE.Vector2());
    const raw = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, raw);
    const out = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y += 1) out.set(raw.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
    return out;
  }

  /** Adds the flat eye and mouth pictures to an assembled character, drawn after the model. */
  dressFace(built: AssembledCharacter, design: BuilderDesign): void {
    const { eyeWidth, mouthWidth } = facePieceSizes(built, design);
    const eyes = eyePictures(design.eyeStyle);
    const flat = (url: string, w: number, h: number, at: THREE.Object3D) => {
      const material = new THREE.MeshBasicMaterial({ map: this.picture(url), transparent: true, depthWrite: false, toneMapped: false });
      const plane = new THREE.Mesh(new THREE.PlaneGeometry(Math.max(w, 1e-4), Math.max(h, 1e-4)), material);
      plane.name = 'FacePicture';
      plane.renderOrder = 10;
      plane.position.copy(at.position).add(new THREE.Vector3(0, 0, 0.006));
      built.root.add(plane);
    };
    const eyeHeight = (eyeWidth * 0.16) / 0.28;
    flat(eyes.right, eyeWidth, eyeHeight, built.markers.eyeL);
    flat(eyes.left, eyeWidth, eyeHeight, built.markers.eyeR);
    flat(mouthPicture(design.mouthStyle), mouthWidth, 0.55 * mouthWidth, built.markers.mouth);
  }

  /** The design of the model shown, if known. */
  get shownDesign(): BuilderDesign | null {
    return this.model?.design ?? null;
  }

  /** Shows a model in place of the previous one, which is released. */
  show(model: ShownModel): void {
    this.clear();
    this.model = model;
    this.scene.add(model.root);
    this.shown += 1;
    this.shownAt = performance.now();
  }

  private clear(): void {
    if (!this.model) return;
    this.model.root.removeFromParent();
    releaseModel(this.model);
    this.model = null;
  }

  /** Stops drawing and gives back everything the preview made, the WebGL context included. */
  dispose(): void {
    if (openPreview === this) openPreview = null;
    cancelAnimationFrame(this.frame);
    this.observer?.disconnect();
    this.orbit.dispose();
    this.clear();
    this.floor.geometry.dispose();
    (this.floor.material as THREE.Material).dispose();
    for (const texture of this.pictures.values()) texture.dispose();
    this.pictures.clear();
    this.renderer.dispose();
    this.renderer.forceContextLoss();
    this.renderer.domElement.remove();
  }
}

export function releaseModel(model: ShownModel): void {
  for (const g of model.own.geometries) g.dispose();
  for (const m of model.own.materials) m.dispose();
}
