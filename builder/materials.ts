// The builder's materials: colours, skin textures wrapped around one-piece bodies, fur (a normal
// map and a darkening ramp), the velvet plush look, woven fabric and printed patterns. Every
// generated or loaded texture is cached for the page's life (a failed load is forgotten so that a
// later attempt retries); materials replaced by plush or fabric are released at once.
import {
  BufferAttribute,
  CanvasTexture,
  Color,
  type BufferGeometry,
  type Material,
  type Mesh,
  MeshPhysicalMaterial,
  type MeshStandardMaterial,
  type Object3D,
  RepeatWrapping,
  SRGBColorSpace,
  NoColorSpace,
  type Texture,
  Vector2,
  Vector3,
} from 'three';
import { t } from '../app/i18n';
import { fetchBuiltIn } from '../library/builtin';
import {
  FUR_SIZE,
  WEAVE_SIZE,
  darknessStep,
  furHeightField,
  furRampPixels,
  linearRgb,
  normalPixels,
  pictureRampPixels,
  towardWhite,
  weaveNormalPixels,
  weaveOf,
  type Weave,
} from './materialRecipes';
import { PATTERN_SIZE, drawPattern, type PatternContext, type PatternId } from './patterns';

export const SKIN_TEXTURES = [
  'apple', 'watermelon', 'peanut', 'mango', 'leaf', 'bark', 'stone', 'beer', 'orange', 'coconut',
  'potato', 'peanuthusk', 'banana', 'meat', 'stitchedmeat', 'sausage', 'watermelonslice', 'aubergine',
  'cucumber', 'strawberry',
] as const;
export type SkinTextureId = (typeof SKIN_TEXTURES)[number];
export const FUR_PICTURE_STYLES = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10'] as const;
/** The procedural style, and what any unknown style means. */
export const PROCEDURAL_FUR = '11';

export const IMPORT_SIZE = 1024;
export const TEXTS = {
  textureSize: t('The texture must be 1024 × 1024 px.'),
  normalMapSize: t('The normal map must be 1024 × 1024 px.'),
  unreadable: t('Could not read this picture.'),
  unknownTexture: (id: string) => t(`Unknown texture ${id}`),
};

/** A canvas of either engine, or a test canvas: only what the materials draw with. */
export interface MaterialCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): unknown;
  toDataURL(type?: string, quality?: number): string;
}

/** A decoded picture that a canvas can draw. */
export interface MaterialPicture {
  width: number;
  height: number;
}

interface Context2D extends PatternContext {
  drawImage(picture: unknown, x: number, y: number, w?: number, h?: number): void;
  getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray };
  createImageData(w: number, h: number): { data: Uint8ClampedArray };
  putImageData(data: unknown, x: number, y: number): void;
}

export interface MaterialEnvironment {
  createCanvas(width: number, height: number): MaterialCanvas;
  /** A built-in picture's bytes (the encrypted container's, through the library). */
  fetchPicture(path: string): Promise<Blob>;
  /** Decodes picture bytes or a data URL; fails when they are not a picture. */
  decode(source: Blob | string): Promise<MaterialPicture>;
}

const browserEnvironment: MaterialEnvironment = {
  createCanvas(width, height) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  fetchPicture: (path) => fetchBuiltIn(path, 'image/jpeg'),
  async decode(source) {
    const blob = typeof source === 'string' ? await (await fetch(source)).blob() : source;
    return createImageBitmap(blob);
  },
};

export interface FurSet {
  normal: Texture;
  /** The darkening ramp for a darkness (0..0.42, quantised to twentieths). */
  ramp(darkness: number): Texture;
}

export type ImportedPicture = { dataUrl: string } | { error: string };

const isStandard = (m: Material | undefined | null): m is MeshStandardMaterial =>
  !!m && (m as MeshStandardMaterial).isMeshStandardMaterial === true;
const named = (m: Material, prefix: string) => (m.name ?? '').startsWith(prefix);
const materialsOf = (mesh: Mesh): Material[] => (Array.isArray(mesh.material) ? mesh.material : [mesh.material]);
const meshesUnder = (node: Object3D): Mesh[] => {
  const out: Mesh[] = [];
  node.traverse((o) => {
    if ((o as Mesh).isMesh) out.push(o as Mesh);
  });
  return out;
};

/** Cylindrical texture coordinates around the vertical axis for a tile size `t` (own units). */
export function cylindricalUvs(geometry: BufferGeometry, t: number): BufferGeometry {
  const copy = geometry.clone();
  const position = copy.getAttribute('position');
  copy.computeBoundingBox();
  const box = copy.boundingBox!;
  const cx = (box.min.x + box.max.x) / 2;
  const cz = (box.min.z + box.max.z) / 2;
  const sx = box.max.x - box.min.x;
  const sz = box.max.z - box.min.z;
  const tile = t > 0 && Number.isFinite(t) ? t : 1;
  const n = Math.max(2, Math.round((Math.PI * (sx + sz)) / 2 / tile));
  const uv = new Float32Array(position.count * 2);
  for (let i = 0; i < position.count; i += 1) {
    const x = position.getX(i);
    const y = position.getY(i);
    const z = position.getZ(i);
    uv[i * 2] = (Math.atan2(x - cx, z - cz) / (2 * Math.PI) + 0.5) * n;
    uv[i * 2 + 1] = y / tile;
  }
  copy.setAttribute('uv', new BufferAttribute(uv, 2));
  return copy;
}

export class BuilderMaterials {
  private furHeight: Float32Array | null = null;
  private furNormal: Texture | null = null;
  private readonly furRamps = new Map<number, Texture>();
  private readonly furSets = new Map<string, Promise<FurSet>>();
  private readonly weaves = new Map<Weave, Texture>();
  private readonly patterns = new Map<string, Texture>();
  private readonly skins = new Map<string, Promise<Texture>>();

  constructor(private readonly env: MaterialEnvironment = browserEnvironment) {}

  // -------------------------------------------------------------------------------------------
  // Textures

  private context(canvas: MaterialCanvas): Context2D {
    const ctx = canvas.getContext('2d') as Context2D | null;
    if (!ctx) throw new Error('No 2D drawing surface');
    return ctx;
  }

  private texture(canvas: MaterialCanvas, name: string, colour: boolean, anisotropy: number): Texture {
    const texture = new CanvasTexture(canvas as unknown as HTMLCanvasElement);
    texture.name = name;
    texture.wrapS = texture.wrapT = RepeatWrapping;
    texture.colorSpace = colour ? SRGBColorSpace : NoColorSpace;
    texture.anisotropy = anisotropy;
    // Rows as drawn, as the glTF files the builder writes expect them.
    texture.flipY = false;
    texture.needsUpdate = true;
    return texture;
  }

  private pixelsTexture(pixels: Uint8ClampedArray, size: number, name: string, colour: boolean, anisotropy: number): Texture {
    const canvas = this.env.createCanvas(size, size);
    const ctx = this.context(canvas);
    const image = ctx.createImageData(size, size);
    image.data.set(pixels);
    ctx.putImageData(image, 0, 0);
    return this.texture(canvas, name, colour, anisotropy);
  }

  private pictureTexture(picture: MaterialPicture, name: string, colour: boolean, anisotropy: number): Texture {
    const canvas = this.env.createCanvas(picture.width, picture.height);
    this.context(canvas).drawImage(picture, 0, 0);
    const texture = this.texture(canvas, name, colour, anisotropy);
    texture.userData.mimeType = 'image/jpeg';
    return texture;
  }

  /** The procedural fur's height field, computed once for the page. */
  furHeightField(): Float32Array {
    this.furHeight ??= furHeightField();
    return this.furHeight;
  }

  private proceduralFurSet(): FurSet {
    this.furNormal ??= this.pixelsTexture(normalPixels(this.furHeightField(), FUR_SIZE, 3.2), FUR_SIZE, 'wbFurNormal', false, 4);
    return {
      normal: this.furNormal,
      ramp: (darkness) => {
        const step = darknessStep(darkness);
        let ramp = this.furRamps.get(step);
        if (!ramp) {
          ramp = this.pixelsTexture(furRampPixels(this.furHeightField(), step / 20), FUR_SIZE, 'wbFurColour', true, 4);
          this.furRamps.set(step, ramp);
        }
        return ramp;
      },
    };
  }

  private pictureFurSet(style: string, picture: MaterialPicture): FurSet {
    const normal = this.pictureTexture(picture, `wbFurNormal_${style}`, false, 8);
    // The picture scaled to 256 × 256 once; every darkness step reads the same pixels.
    const small = this.env.createCanvas(256, 256);
    const ctx = this.context(small);
    ctx.drawImage(picture, 0, 0, 256, 256);
    const source = ctx.getImageData(0, 0, 256, 256).data;
    const ramps = new Map<number, Texture>();
    return {
      normal,
      ramp: (darkness) => {
        const step = darknessStep(darkness);
        let ramp = ramps.get(step);
        if (!ramp) {
          ramp = this.pixelsTexture(pictureRampPixels(source, step / 20), 256, `wbFurColour_${style}`, true, 4);
          ramps.set(step, ramp);
        }
        return ramp;
      },
    };
  }

  /**
   * The fur set of a style: "1".."10" from their pictures, `custom` from the given picture (a data
   * URL), anything else the procedural style "11". Cached per style or picture; a failure is not.
   */
  loadFurSet(style: string, customPicture?: string | null): Promise<FurSet> {
    const picture = style === 'custom' && customPicture ? customPicture : null;
    const pictureStyle = (FUR_PICTURE_STYLES as readonly string[]).includes(style) ? style : null;
    if (!picture && !pictureStyle) return Promise.resolve(this.proceduralFurSet());
    const key = picture ? `custom:${picture}` : `style:${pictureStyle}`;
    let set = this.furSets.get(key);
    if (!set) {
      set = (async () => {
        const decoded = picture
          ? await this.decodeOrFail(picture)
          : await this.decodeOrFail(await this.env.fetchPicture(`/builder/fur/${pictureStyle}.jpg`));
        return this.pictureFurSet(picture ? 'custom' : pictureStyle!, decoded);
      })();
      this.furSets.set(key, set);
      set.catch(() => this.furSets.delete(key));
    }
    return set;
  }

  private async decodeOrFail(source: Blob | string): Promise<MaterialPicture> {
    try {
      return await this.env.decode(source);
    } catch {
      throw new Error(TEXTS.unreadable);
    }
  }

  /** The fabric normal map of a weave (256 × 256), made once. */
  weaveTexture(weave: Weave): Texture {
    let texture = this.weaves.get(weave);
    if (!texture) {
      texture = this.pixelsTexture(weaveNormalPixels(weave), WEAVE_SIZE, `wbFabric_${weave}`, false, 4);
      this.weaves.set(weave, texture);
    }
    return texture;
  }

  /** The printed pattern in two colours (256 × 256), or null for `plain`. */
  patternPicture(pattern: PatternId, main: string, detail: string): Texture | null {
    if (pattern === 'plain') return null;
    const key = `${pattern}|${main.toLowerCase()}|${detail.toLowerCase()}`;
    let texture = this.patterns.get(key);
    if (!texture) {
      const canvas = this.env.createCanvas(PATTERN_SIZE, PATTERN_SIZE);
      drawPattern(this.context(canvas), pattern, main, detail);
      texture = this.texture(canvas, `wbPattern_${pattern}`, true, 4);
      this.patterns.set(key, texture);
    }
    return texture;
  }

  /** A catalogue skin texture; one load per id, retried after a failure. */
  loadSkinTexture(id: string): Promise<Texture> {
    if (!(SKIN_TEXTURES as readonly string[]).includes(id)) return Promise.reject(new Error(TEXTS.unknownTexture(id)));
    return this.cachedSkin(`id:${id}`, async () =>
      this.pictureTexture(await this.decodeOrFail(await this.env.fetchPicture(`/builder/textures/${id}.jpg`)), `wbSkin_${id}`, true, 8),
    );
  }

  /** An imported skin picture (a data URL), cached by the data URL. */
  loadCustomSkin(dataUrl: string): Promise<Texture> {
    return this.cachedSkin(`custom:${dataUrl}`, async () => this.pictureTexture(await this.decodeOrFail(dataUrl), 'wbSkin_custom', true, 8));
  }

  private cachedSkin(key: string, load: () => Promise<Texture>): Promise<Texture> {
    let texture = this.skins.get(key);
    if (!texture) {
      texture = load();
      this.skins.set(key, texture);
      texture.catch(() => this.skins.delete(key));
    }
    return texture;
  }

  // -------------------------------------------------------------------------------------------
  // Imports

  private async importPicture(file: Blob, background: string, quality: number, sizeText: string): Promise<ImportedPicture> {
    let picture: MaterialPicture;
    try {
      picture = await this.env.decode(file);
    } catch {
      return { error: TEXTS.unreadable };
    }
    if (picture.width !== IMPORT_SIZE || picture.height !== IMPORT_SIZE) return { error: sizeText };
    try {
      const canvas = this.env.createCanvas(IMPORT_SIZE, IMPORT_SIZE);
      const ctx = this.context(canvas);
      ctx.fillStyle = background;
      ctx.fillRect(0, 0, IMPORT_SIZE, IMPORT_SIZE);
      ctx.drawImage(picture, 0, 0);
      return { dataUrl: canvas.toDataURL('image/jpeg', quality) };
    } catch {
      return { error: TEXTS.unreadable };
    }
  }

  /** A 1024 × 1024 skin picture flattened onto white, as a JPEG data URL; or the refusal. */
  importSkinPicture(file: Blob): Promise<ImportedPicture> {
    return this.importPicture(file, '#ffffff', 0.9, TEXTS.textureSize);
  }

  /** A 1024 × 1024 fur normal map flattened onto a flat normal, as a JPEG data URL; or the refusal. */
  importFurPicture(file: Blob): Promise<ImportedPicture> {
    return this.importPicture(file, '#8080ff', 0.92, TEXTS.normalMapSize);
  }

  // -------------------------------------------------------------------------------------------
  // Applying

  /**
   * Colours a part: main surfaces take the picture (colour white) or the main colour, detail
   * surfaces the detail colour (left alone without one); fixed surfaces never change.
   */
  colourPart(node: Object3D, main: string, detail: string | null, roughness: number, picture: Texture | null, metalness = 0): void {
    for (const mesh of meshesUnder(node)) {
      for (const material of materialsOf(mesh)) {
        if (!isStandard(material) || named(material, 'wbFixed')) continue;
        const isDetail = named(material, 'wbDetail');
        if (isDetail && detail === null) continue;
        const map = !isDetail && picture ? picture : null;
        if (material.map !== map) material.needsUpdate = true;
        material.map = map;
        material.color.set(map ? '#ffffff' : isDetail ? detail! : main);
        material.roughness = roughness;
        material.metalness = Number.isFinite(metalness) ? metalness : 0;
      }
    }
  }

  /** Wraps a skin texture around the main meshes of a one-piece body. */
  applySkinTexture(node: Object3D, texture: Texture, scale = 1): void {
    node.updateWorldMatrix(true, true);
    const tile = 0.42 * (Number.isFinite(scale) && scale > 0 ? scale : 1);
    const worldScale = new Vector3();
    for (const mesh of meshesUnder(node)) {
      const first = materialsOf(mesh)[0];
      if (!isStandard(first) || !named(first, 'wbMain')) continue;
      const s = Math.max(1e-6, Math.abs(mesh.getWorldScale(worldScale).x));
      mesh.geometry = cylindricalUvs(mesh.geometry, tile / s);
      first.map = texture;
      first.color.set('#ffffff');
      first.needsUpdate = true;
      mesh.userData.wbTextureTile = tile;
    }
  }

  /** Fur on one mesh: the set's normal map at `strength` (0..1.5) and its ramp as colour map. */
  applyFur(mesh: Mesh, strength: number, set: FurSet, size = 1): void {
    const s = Math.min(1.5, Math.max(0, Number.isFinite(strength) ? strength : 0));
    const a = 0.2 * (Number.isFinite(size) && size > 0 ? size : 1);
    let normal = set.normal;
    const skinTile = mesh.userData.wbTextureTile as number | undefined;
    if (typeof skinTile === 'number' && skinTile > 0 && mesh.geometry.getAttribute('uv')) {
      normal = set.normal.clone();
      normal.repeat.set(skinTile / a, skinTile / a);
      normal.needsUpdate = true;
    } else {
      mesh.updateWorldMatrix(true, false);
      const w = mesh.getWorldScale(new Vector3());
      const mean = Math.max(1e-6, (Math.abs(w.x) + Math.abs(w.y) + Math.abs(w.z)) / 3);
      mesh.geometry = cylindricalUvs(mesh.geometry, a / mean);
    }
    const ramp = set.ramp(Math.min(1, Math.max(0, s / 1.5)) * 0.42);
    for (const material of materialsOf(mesh)) {
      if (!isStandard(material) || named(material, 'wbFur')) continue;
      material.normalMap = normal;
      material.normalScale.set(s, s);
      if (!material.map) material.map = ramp;
      material.needsUpdate = true;
    }
  }

  /** The soft velvet look on every colourable material under the node. */
  applyPlush(node: Object3D): void {
    this.replaceMaterials(node, (m) => !named(m, 'wbFixed') && !named(m, 'wbFur'), (m) => {
      const sheen = towardWhite(m.color.toArray(), 0.55);
      return new MeshPhysicalMaterial({
        name: m.name,
        color: m.color.clone(),
        map: m.map,
        metalness: m.metalness,
        roughness: Math.max(0.62, m.roughness),
        sheen: 1,
        sheenRoughness: 0.45,
        sheenColor: new Color().fromArray(sheen),
      });
    });
  }

  /**
   * Woven fabric (the pattern's weave as normal map, a light sheen) on a clothing item. The weave
   * follows the clothing's own texture coordinates: a mesh without any (buttons, say) gets the
   * sheen but no weave.
   */
  applyFabric(node: Object3D, pattern: PatternId): void {
    const weave = this.weaveTexture(weaveOf(pattern));
    const grey = linearRgb('#bdbdbd');
    this.replaceMaterials(node, (m) => !named(m, 'wbFixed'), (m, mesh) => {
      const base = m.map ? grey : m.color.toArray();
      const sheen = towardWhite(base, 0.12).map((v) => v * 0.45);
      const normalMap = mesh.geometry.getAttribute('uv') ? weave : null;
      return new MeshPhysicalMaterial({
        name: m.name,
        color: m.color.clone(),
        map: m.map,
        metalness: m.metalness,
        roughness: Math.max(0.72, m.roughness),
        vertexColors: !!mesh.geometry.getAttribute('color'),
        normalMap,
        normalScale: new Vector2(0.55, 0.55),
        sheen: 0.35,
        sheenRoughness: 0.8,
        sheenColor: new Color().fromArray(sheen),
      });
    });
  }

  private replaceMaterials(
    node: Object3D,
    applies: (m: MeshStandardMaterial) => boolean,
    make: (m: MeshStandardMaterial, mesh: Mesh) => MeshPhysicalMaterial,
  ): void {
    for (const mesh of meshesUnder(node)) {
      const list = materialsOf(mesh);
      const next = list.map((m) => {
        if (!isStandard(m) || !applies(m)) return m;
        const replacement = make(m, mesh);
        m.dispose();
        return replacement;
      });
      mesh.material = Array.isArray(mesh.material) ? next : next[0];
    }
  }
}

let shared: BuilderMaterials | null = null;

/** The page's one set of builder materials (caches live as long as the page). */
export function builderMaterials(): BuilderMaterials {
  shared ??= new BuilderMaterials();
  return shared;
}
