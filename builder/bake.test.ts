import { Canvas, ImageData, loadImage } from '@napi-rs/canvas';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { SkinnedMesh } from 'three';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installNodeShims } from '../character/testing/models';
import { type AssemblyServices, assembleCharacter } from './assembly';
import { bakeCharacter, buildCharacterFile } from './bake';
import { mergeDesign } from './design';
import { BuilderMaterials, type MaterialPicture } from './materials';
import { PartLibrary } from './parts';
import { checkBakedGlb, gltfJson } from './testing/bakedGlb';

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

async function build(design: Record<string, unknown>, name = 'Test') {
  const out = await buildCharacterFile(mergeDesign(design), name, services);
  const bytes = await out.file.arrayBuffer();
  return { out, bytes, json: gltfJson(bytes) };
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
    const { out, bytes } = await build(design);
    expect(out.file.name).toBe('Test.glb');
    expect(out.file.type).toBe('model/gltf-binary');
    await checkBakedGlb(bytes, mergeDesign(design));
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
