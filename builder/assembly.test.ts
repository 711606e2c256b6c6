import { createCanvas, loadImage } from '@napi-rs/canvas';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { type Mesh, type MeshStandardMaterial, type Object3D, Scene } from 'three';
import { describe, expect, it } from 'vitest';
import { assembleCharacter, facePieceSizes, poseTwitch, twitchAmount, type AssemblyServices } from './assembly';
import { type BuilderDesign, mergeDesign } from './design';
import { BuilderMaterials, type MaterialPicture } from './materials';
import { PartLibrary, partFromScene } from './parts';

// The generated builder parts, unsealed (build/content is what the container is made from).
const CONTENT = join(__dirname, '..', 'build', 'content');
const readBytes = async (path: string) => {
  const b = readFileSync(join(CONTENT, path));
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
};
const services = (): AssemblyServices => ({
  parts: new PartLibrary(readBytes),
  materials: new BuilderMaterials({
    createCanvas: (w, h) => createCanvas(w, h) as never,
    fetchPicture: async () => new Blob([new Uint8Array(createCanvas(64, 64).toBuffer('image/png'))]),
    decode: async (source) =>
      (await loadImage(typeof source === 'string' ? Buffer.from(source.split(',')[1], 'base64') : Buffer.from(await source.arrayBuffer()))) as unknown as MaterialPicture,
  }),
});

const names = (root: Object3D) => root.children.map((c) => c.name);
const design = (d: Record<string, unknown>): BuilderDesign => mergeDesign(d);

describe.skipIf(!existsSync(join(CONTENT, 'builder')))('assembling a design from the built-in parts', () => {
  it.each([
    ['the default biped', {}, ['Body', 'Bottom', 'Top', 'Head', 'EarLeft', 'EarRight', 'Nose', 'EyeL', 'EyeR', 'Mouth']],
    ['a ball (head and clothes kept in the design, not built)', { body: 'ball', ears: 'cow' }, ['Body', 'EarLeft', 'EarRight', 'Nose', 'EyeL', 'EyeR', 'Mouth']],
    ['one shape without ears or nose', { body: 'oneshape', ears: 'none', nose: 'none' }, ['Body', 'EyeL', 'EyeR', 'Mouth']],
    ['a biped with no clothes', { top: 'none', bottom: '' }, ['Body', 'Head', 'EarLeft', 'EarRight', 'Nose', 'EyeL', 'EyeR', 'Mouth']],
  ])('%s', async (_what, d, parts) => {
    const built = await assembleCharacter(design(d), services());
    expect(names(built.root)).toEqual(parts);
    expect(built.root.name).toBe('BuiltCharacter');
    expect(built.headJoint).toBeGreaterThan(0.05);
    expect(built.headJoint).toBeLessThan(0.95);
    // The eyes sit apart, level, in front; the mouth below them.
    const { eyeL, eyeR, mouth } = built.markers;
    expect(Math.abs(eyeL.position.x - eyeR.position.x)).toBeGreaterThan(0.02);
    expect(eyeL.position.y).toBeCloseTo(eyeR.position.y, 6);
    expect(mouth.position.y).toBeLessThan(eyeL.position.y);
    const sizes = facePieceSizes(built, design(d));
    expect(sizes.eyeWidth).toBeGreaterThan(0);
    expect(sizes.mouthWidth).toBeGreaterThan(0);
  });

  it('mirrors the right ear, mounts side ears on the side sockets and keeps antenna chains', async () => {
    const side = await assembleCharacter(design({ ears: 'elf', earWidth: 1.2 }), services());
    const [left, right] = side.ears;
    expect([left.side, right.side, left.sideMounted]).toEqual(['left', 'right', true]);
    expect(right.node.scale.x).toBeCloseTo(-1.2, 6);
    expect(left.node.scale.z).toBeCloseTo(1.2, 6);
    const chained = await assembleCharacter(design({ ears: 'wobbly' }), services());
    expect(chained.ears[0].chain).toHaveLength(4);
    expect(chained.ears[0].node.userData.wbChain).toHaveLength(4);
    expect(chained.ears[0].sideMounted).toBe(false);
  });

  it('colours with linked colours, the nose chosen colours and clothes patterns', async () => {
    const built = await assembleCharacter(
      design({ nose: 'pig', colors: { body: '#112233', noseMain: '#f2a0ae' }, linkColors: { nose: false }, patterns: { top: 'stripes' } }),
      services(),
    );
    const colourOf = (node: string, material: string) => {
      let found: string | undefined;
      built.root.getObjectByName(node)!.traverse((o) => {
        const m = (o as Mesh).material as MeshStandardMaterial | undefined;
        if (m?.name?.startsWith(material)) found ??= `#${m.color.getHexString()}`;
      });
      return found;
    };
    expect(colourOf('Head', 'wbMain')).toBe('#112233');
    expect(colourOf('EarLeft', 'wbMain')).toBe('#112233');
    expect(colourOf('Nose', 'wbMain')).toBe('#f2a0ae');
    // A patterned top shows its picture on white; plain trousers keep their colour.
    expect(colourOf('Top', 'wbMain')).toBe('#ffffff');
    expect(colourOf('Bottom', 'wbMain')).toBe('#3a3a3a');
  });

  it('pushes the mouth forward by the nose and moves the face up with the face height', async () => {
    const flat = await assembleCharacter(design({ body: 'ball', nose: 'none' }), services());
    const dog = await assembleCharacter(design({ body: 'ball', nose: 'dog' }), services());
    expect(dog.markers.mouth.position.z - flat.markers.mouth.position.z).toBeCloseTo(0.056, 3);
    const raised = await assembleCharacter(design({ body: 'ball', nose: 'none', faceHeight: 0.2 }), services());
    expect(raised.markers.eyeL.position.y).toBeGreaterThan(flat.markers.eyeL.position.y + 0.01);
    // The face slides along the body: the raised eyes stay on its surface, not in the air.
    expect(raised.markers.eyeL.position.z).not.toBeCloseTo(flat.markers.eyeL.position.z, 4);
  });

  it('reports an unknown body and an empty part', async () => {
    await expect(assembleCharacter(design({ body: 'octopus' }), services())).rejects.toThrow('Unknown body octopus');
    expect(() => partFromScene(new Scene(), '/builder/ears/none.glb')).toThrow('Builder part /builder/ears/none.glb is empty.');
  });

  it('twitches each ear on its own keys over a repeating six-second cycle', async () => {
    [[twitchAmount('left', 1.07), 1], [twitchAmount('left', 7.07), 1], [twitchAmount('right', 2.77), 1], [twitchAmount('right', 0.5), 0]].forEach(
      ([amount, expected]) => expect(amount).toBeCloseTo(expected, 10),
    );
    expect(twitchAmount('left', 4.4 + 0.16)).toBeCloseTo(0.09, 10);
    const built = await assembleCharacter(design({}), services());
    const rest = built.ears[0].node.quaternion.clone();
    poseTwitch(built.ears, 1.07);
    expect(built.ears[0].node.quaternion.angleTo(rest)).toBeGreaterThan(0.2);
    poseTwitch(built.ears, 0);
    expect(built.ears[0].node.quaternion.angleTo(rest)).toBeCloseTo(0, 6);
  });
});
