import { Canvas, ImageData, loadImage } from '@napi-rs/canvas';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { SkinnedMesh } from 'three';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installNodeShims } from '../character/testing/models';
import { glbErrors } from '../character/testing/validate';
import { type AssemblyServices, assembleCharacter } from './assembly';
import { bakeCharacter, buildCharacterFile } from './bake';
import { mergeDesign } from './design';
import { BuilderMaterials, type MaterialPicture } from './materials';
import { PartLibrary } from './parts';

const CONTENT = join(__dirname, '..', 'build', 'content');

// The exporter packs textures through an OffscreenCanvas when there is no document: test canvases
// stand in for one (they encode their pictures on request).
const createCanvas = (w: number, h: number) => new Canvas(w, h);
const services: AssemblyServices = {
  parts: new PartLibrary(async (path) => {
    const b = readFileSync(join(CONTENT, path));
    return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
  }),
  materials: new BuilderMaterials({
    createCanvas: (w, h) => createCanvas(w, h) as never,
    fetchPicture: async (path) => {
      // Built-in pictures are sealed in the container; any tileable JPEG stands in for them here.
      const canvas = createCanvas(128, 128);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = path.includes('fur') ? '#8080ff' : '#c03030';
      ctx.fillRect(0, 0, 128, 128);
      return new Blob([new Uint8Array(canvas.toBuffer('image/jpeg'))], { type: 'image/jpeg' });
    },
    decode: async (source) =>
      (await loadImage(typeof source === 'string' ? Buffer.from(source.split(',')[1], 'base64') : Buffer.from(await source.arrayBuffer()))) as unknown as MaterialPicture,
  }),
};

interface GltfJson {
  nodes: { name?: string; extras?: Record<string, unknown>; children?: number[]; mesh?: number; skin?: number }[];
  meshes: { extras?: { targetNames?: string[] } }[];
  skins?: { joints: number[] }[];
  animations?: { name?: string; samplers: { input: number }[] }[];
  accessors: { max?: number[] }[];
}

/** The JSON chunk of a GLB. */
function gltfJson(bytes: ArrayBuffer): GltfJson {
  const view = new DataView(bytes);
  const length = view.getUint32(12, true);
  return JSON.parse(new TextDecoder().decode(new Uint8Array(bytes, 20, length))) as GltfJson;
}

async function build(design: Record<string, unknown>, name = 'Test') {
  const out = await buildCharacterFile(mergeDesign(design), name, services);
  const bytes = await out.file.arrayBuffer();
  const json = gltfJson(bytes);
  const named = (n: string) => json.nodes.find((node) => node.name === n);
  const nameOf = (i: number) => json.nodes[i].name;
  return { out, bytes, json, named, nameOf };
}

describe.skipIf(!existsSync(join(CONTENT, 'builder')))('baking a design into a GLB', () => {
  beforeAll(() => {
    installNodeShims();
    Object.assign(globalThis, { OffscreenCanvas: Canvas, ImageData });
  });
  afterAll(() => {
    delete (globalThis as { OffscreenCanvas?: unknown }).OffscreenCanvas;
    delete (globalThis as { ImageData?: unknown }).ImageData;
  });

  it.each([
    ['biped, chained antennae, patterned plush clothes, procedural fur, twitch', { ears: 'wobbly', patterns: { top: 'plaid', bottom: 'denim' }, fluffy: { plush: true, furTexture: 1, furStyle: '11' } }],
    ['ball with side ears, a picture fur and a skin texture', { body: 'ball', ears: 'cow', bodyTexture: 'apple', fluffy: { furTexture: 0.75, furStyle: '4' } }],
    ['one shape with antennae, no twitch', { body: 'oneshape', ears: 'antenna', earTwitch: false, shape: { peanut: 1 }, faceHeight: -0.2 }],
  ])('%s: a valid file with the builder’s nodes', async (_what, design) => {
    const { out, bytes, json, named, nameOf } = await build(design);
    expect(await glbErrors(bytes)).toEqual([]);
    expect(out.file.name).toBe('Test.glb');
    expect(out.file.type).toBe('model/gltf-binary');
    const root = named('BuiltCharacter')!;
    expect(root).toBeDefined();
    const meshNodes = json.nodes.filter((n) => n.mesh !== undefined);
    expect(meshNodes[0].extras?.wobbletBuilder).toEqual({ version: 1, design: mergeDesign(design) });
    for (const marker of ['EyeL', 'EyeR', 'Mouth']) {
      const width = named(marker)?.extras?.wobbletInsetWidth as number;
      expect(width, marker).toBeGreaterThan(0);
      expect(width, marker).toBeLessThan(1);
    }
    const body = (design as { body?: string }).body ?? 'biped';
    if (body === 'oneshape') {
      expect(json.skins ?? []).toEqual([]);
      expect(named('Body')).toBeUndefined();
    } else {
      expect(meshNodes.every((n) => n.skin !== undefined)).toBe(true);
      for (const skin of json.skins!) expect(skin.joints.slice(0, 2).map(nameOf)).toEqual(['Body', 'Head']);
      expect(named('Body')?.children?.map(nameOf)).toContain('Head');
    }
    if ((design as { ears?: string }).ears === 'wobbly') {
      const joints = json.skins![0].joints.map(nameOf);
      expect(joints).toEqual(expect.arrayContaining(['AntennaL_1', 'AntennaL_2', 'AntennaL_3', 'AntennaL_4', 'AntennaR_1', 'AntennaR_4']));
      expect(named('Head')?.children?.map(nameOf)).toEqual(expect.arrayContaining(['AntennaL_1', 'AntennaR_1']));
      expect(named('AntennaL_1')?.extras?.wobbletSpring).toEqual({ strength: 0.3, stiffness: 0.7, damping: 0.7 });
      expect(named('AntennaL_2')?.extras?.wobbletSpring).toBeUndefined();
    }
    const twitching = (design as { earTwitch?: boolean }).earTwitch !== false;
    const clips = (json.animations ?? []).map((a) => [a.name, Math.max(...a.samplers.map((s) => json.accessors[s.input].max![0]))]);
    expect(clips).toEqual(twitching ? [['Ear twitch', 6]] : []);
    const keyed = meshNodes.filter((n) => json.meshes[n.mesh!].extras?.targetNames?.includes('wbTwitch')).map((n) => n.name ?? '');
    if (twitching) {
      expect(keyed.length).toBeGreaterThan(0);
      expect(keyed.every((n) => n.startsWith('EarLeft') || n.startsWith('EarRight'))).toBe(true);
    } else {
      expect(keyed).toEqual([]);
    }
  });

  it('binds every vertex of a ball to the head, and chained ears along their chain', async () => {
    const ball = bakeCharacter(await assembleCharacter(mergeDesign({ body: 'ball', ears: 'antenna' }), services), mergeDesign({ body: 'ball' }));
    const meshes: SkinnedMesh[] = [];
    ball.root.traverse((o) => {
      if ((o as SkinnedMesh).isSkinnedMesh) meshes.push(o as SkinnedMesh);
    });
    expect(meshes.length).toBeGreaterThan(0);
    for (const mesh of meshes) {
      const index = mesh.geometry.getAttribute('skinIndex');
      const weight = mesh.geometry.getAttribute('skinWeight');
      const bones = new Set<string>();
      for (let i = 0; i < index.count; i += 1) {
        bones.add(mesh.skeleton.bones[index.getX(i)].name);
        if (weight.getY(i) > 0) bones.add(mesh.skeleton.bones[index.getY(i)].name);
        expect(weight.getX(i) + weight.getY(i)).toBeCloseTo(1, 6);
      }
      const chained = mesh.name.startsWith('Ear');
      if (chained) expect([...bones].every((b) => b.startsWith(mesh.name.startsWith('EarLeft') ? 'AntennaL_' : 'AntennaR_')), mesh.name).toBe(true);
      else expect([...bones], mesh.name).toEqual(['Head']);
    }
  });

  it('names the file from the character name', async () => {
    const { out } = await build({ body: 'ball', ears: 'none', nose: 'none' }, 'a/b:c');
    expect(out.file.name).toBe('a-b-c.glb');
  });
});
