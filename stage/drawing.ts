// The stage's GPU renderer and its drawing surface: the renderer's settings, the drawing size that
// follows the surface's layout size, how hard it may work (renderQuality.ts), and the way back
// when the browser takes the WebGL context away (too many contexts on the page, a GPU reset, a
// driver update). The context comes back only if the loss event's default is prevented; three.js
// then rebuilds its own GL state, and the stage sets its drawing size again, marks its textures
// for upload and lets the modules rebuild their GPU-side parts before it draws again.
import * as THREE from 'three';
import { isSoftwareRasteriser, stagePixelRatio, webglRendererName } from './renderQuality';

/** The few renderer members the stage uses (a WebGLRenderer in the product). */
export type StageRenderer = Pick<
  THREE.WebGLRenderer,
  'setPixelRatio' | 'setSize' | 'render' | 'dispose' | 'domElement' | 'getDrawingBufferSize' | 'getPixelRatio'
> &
  Partial<THREE.WebGLRenderer>;

export interface DrawingOptions {
  /** Replaces the WebGL renderer (tests in environments without a GPU). */
  renderer?: StageRenderer;
  /** Whether WebGL rasterises on the CPU; asked of the browser when not given (never with `renderer`). */
  softwareRendering?: boolean;
}

export interface DrawingEvents {
  /** The surface has a new non-zero layout size; the drawing size is already set. */
  onSize(width: number, height: number): void;
  /** The context is back and three.js has rebuilt its state: rebuild the rest and draw. */
  onRestored(): void;
}

export interface StageDrawing {
  readonly renderer: StageRenderer;
  /** Draws the scene unless the context is lost; true when it drew. */
  draw(scene: THREE.Scene, camera: THREE.Camera): boolean;
  /** Sets the drawing size from the surface's layout size (nothing while it is zero). */
  resize(): void;
  /** The stage draws lighter: WebGL rasterises on the CPU, or its frames came too slowly. */
  readonly lightDrawing: boolean;
  /** Switches to the lighter drawing (fewer pixels); stays so. */
  drawLighter(): void;
  /**
   * Draws at exactly this many pixels whatever the surface's layout size and the lighter drawing
   * (a recording's video size; the page shows it scaled); null goes back to the layout size.
   */
  setFixedSize(size: { width: number; height: number } | null): void;
  /** The WebGL context is lost and not yet restored. */
  readonly contextLost: boolean;
  /** Times the context was lost. */
  readonly contextLosses: number;
  dispose(): void;
}

export function createStageDrawing(canvas: HTMLCanvasElement, options: DrawingOptions, events: DrawingEvents): StageDrawing {
  const software = options.softwareRendering ?? (options.renderer ? false : isSoftwareRasteriser(webglRendererName()));
  let lightDrawing = software;
  const deviceRatio = () => (typeof devicePixelRatio === 'number' ? devicePixelRatio : 1);

  // Antialiased (not where the CPU rasterises), high-performance, sRGB output, ACES filmic at 1.1,
  // no shadows. The settings live on the renderer object and outlive a lost context.
  const renderer: StageRenderer =
    options.renderer ??
    new THREE.WebGLRenderer({ canvas, antialias: !software, powerPreference: 'high-performance' });
  renderer.setPixelRatio(stagePixelRatio(deviceRatio(), canvas.clientWidth, canvas.clientHeight, software));
  if ('outputColorSpace' in renderer) renderer.outputColorSpace = THREE.SRGBColorSpace;
  if ('toneMapping' in renderer) renderer.toneMapping = THREE.ACESFilmicToneMapping;
  if ('toneMappingExposure' in renderer) renderer.toneMappingExposure = 1.1;
  if (renderer.shadowMap) renderer.shadowMap.enabled = false;

  let fixedSize: { width: number; height: number } | null = null;
  const resize = () => {
    if (fixedSize) {
      if (renderer.getPixelRatio() !== 1) renderer.setPixelRatio(1);
      renderer.setSize(fixedSize.width, fixedSize.height, false);
      events.onSize(fixedSize.width, fixedSize.height);
      return;
    }
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (!w || !h) return;
    const ratio = stagePixelRatio(deviceRatio(), w, h, lightDrawing);
    if (renderer.getPixelRatio() !== ratio) renderer.setPixelRatio(ratio);
    renderer.setSize(w, h, false);
    events.onSize(w, h);
  };

  // Context loss. three.js listens on the same surface and was registered first, so by the time
  // `restored` runs here its own state (programs, buffers, texture slots) has been rebuilt empty.
  let contextLost = false;
  let contextLosses = 0;
  const lost = (event: Event) => {
    event.preventDefault(); // without this the browser never gives the context back
    if (contextLost) return;
    contextLost = true;
    contextLosses += 1;
    console.warn('The 3D view lost its drawing context; it draws again when the browser gives it back.');
  };
  const restored = () => {
    if (!contextLost) return;
    contextLost = false;
    // The drawing size and pixel ratio go onto the new context's drawing buffer.
    resize();
    try {
      events.onRestored();
    } catch (error) {
      console.warn('The 3D view could not rebuild everything after its drawing context came back.', error);
    }
    console.info('The 3D view has its drawing context back.');
  };
  const listens = typeof canvas.addEventListener === 'function';
  if (listens) {
    canvas.addEventListener('webglcontextlost', lost, false);
    canvas.addEventListener('webglcontextrestored', restored, false);
  }

  const isLost = () => contextLost || renderer.getContext?.()?.isContextLost?.() === true;

  return {
    renderer,
    draw(scene, camera) {
      if (isLost()) return false;
      renderer.render(scene, camera);
      return true;
    },
    resize,
    get lightDrawing() {
      return lightDrawing;
    },
    drawLighter() {
      if (lightDrawing) return;
      lightDrawing = true;
      resize();
    },
    setFixedSize(size) {
      fixedSize = size && size.width > 0 && size.height > 0 ? { width: size.width, height: size.height } : null;
      resize();
    },
    get contextLost() {
      return isLost();
    },
    get contextLosses() {
      return contextLosses;
    },
    dispose() {
      if (listens) {
        canvas.removeEventListener('webglcontextlost', lost, false);
        canvas.removeEventListener('webglcontextrestored', restored, false);
      }
      renderer.dispose();
      renderer.forceContextLoss?.();
    },
  };
}

/**
 * After a context came back: every texture of the scene is marked for upload, also those whose
 * version three.js would otherwise consider current (video frames, canvases drawn once).
 */
export function markTexturesForUpload(scene: THREE.Scene): void {
  const seen = new Set<THREE.Texture>();
  const mark = (value: unknown) => {
    const texture = value as THREE.Texture | null;
    if (!texture?.isTexture || seen.has(texture) || (texture as THREE.Texture & { isRenderTargetTexture?: boolean }).isRenderTargetTexture) return;
    seen.add(texture);
    if (texture.image) texture.needsUpdate = true;
  };
  mark(scene.background);
  mark(scene.environment);
  scene.traverse((node) => {
    const mesh = node as THREE.Mesh;
    const mats = mesh.material ? (Array.isArray(mesh.material) ? mesh.material : [mesh.material]) : [];
    for (const m of mats) {
      for (const value of Object.values(m)) mark(value);
      const uniforms = (m as THREE.ShaderMaterial).uniforms;
      if (uniforms) for (const u of Object.values(uniforms)) mark(u?.value);
    }
  });
}
