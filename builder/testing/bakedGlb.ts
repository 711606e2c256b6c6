// What every baked character file must hold, checked on its bytes alone so that files baked in
// Node and files brought back from the browser go through the same checks: a valid glTF, the
// builder's node names, the design on the first mesh, the face markers' inset widths, the
// skeleton (none for a one-shape body, all on "Head" for a ball, chains for antennae) and the ear
// twitch exactly when it is on.
import { expect } from 'vitest';
import { glbErrors } from '../../character/testing/validate';
import type { BuilderDesign } from '../design';
import { SPRING, TWITCH_CLIP, TWITCH_KEY } from '../bake';

export interface GltfJson {
  nodes: { name?: string; extras?: Record<string, unknown>; children?: number[]; mesh?: number; skin?: number }[];
  meshes: { extras?: { targetNames?: string[] }; primitives: { attributes: Record<string, number> }[] }[];
  skins?: { joints: number[] }[];
  animations?: { name?: string; samplers: { input: number }[] }[];
  accessors: { max?: number[]; bufferView?: number; byteOffset?: number; componentType: number; count: number; type: string }[];
  bufferViews: { byteOffset?: number; byteStride?: number }[];
}

/** The JSON chunk of a GLB. */
export function gltfJson(bytes: ArrayBuffer): GltfJson {
  const view = new DataView(bytes);
  const length = view.getUint32(12, true);
  return JSON.parse(new TextDecoder().decode(new Uint8Array(bytes, 20, length))) as GltfJson;
}

const COMPONENTS: Record<string, number> = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };

/** An accessor's values as plain numbers, one array per element (binary chunk of a GLB). */
export function readAccessor(bytes: ArrayBuffer, json: GltfJson, index: number): number[][] {
  const accessor = json.accessors[index];
  const view = json.bufferViews[accessor.bufferView ?? 0];
  const jsonLength = new DataView(bytes).getUint32(12, true);
  const bin = 20 + jsonLength + 8;
  const n = COMPONENTS[accessor.type];
  const size = { 5121: 1, 5123: 2, 5125: 4, 5126: 4 }[accessor.componentType as 5121 | 5123 | 5125 | 5126];
  const stride = view.byteStride ?? n * size;
  const data = new DataView(bytes, bin + (view.byteOffset ?? 0) + (accessor.byteOffset ?? 0));
  const read = (at: number) =>
    accessor.componentType === 5126 ? data.getFloat32(at, true) : accessor.componentType === 5123 ? data.getUint16(at, true) : accessor.componentType === 5121 ? data.getUint8(at) : data.getUint32(at, true);
  const out: number[][] = [];
  for (let i = 0; i < accessor.count; i += 1) {
    const element: number[] = [];
    for (let c = 0; c < n; c += 1) element.push(read(i * stride + c * size));
    out.push(element);
  }
  return out;
}

const PARTS = ['Body', 'Bottom', 'Top', 'Head', 'EarLeft', 'EarRight', 'Nose'];
export const CHAINED_EARS = ['antenna', 'wobbly', 'robotantenna'];

/**
 * Checks a baked file against the design it was baked from (`design` merged over the defaults,
 * as stored in the file); `what` names the case in failures.
 */
export async function checkBakedGlb(bytes: ArrayBuffer, design: BuilderDesign, what = ''): Promise<GltfJson> {
  expect(await glbErrors(bytes), what).toEqual([]);
  const json = gltfJson(bytes);
  const named = (n: string) => json.nodes.find((node) => node.name === n);
  const nameOf = (i: number) => json.nodes[i].name;

  expect(named('BuiltCharacter'), what).toBeDefined();
  const meshNodes = json.nodes.filter((n) => n.mesh !== undefined);
  expect(meshNodes.length, what).toBeGreaterThan(0);
  for (const node of meshNodes) expect(PARTS.some((p) => node.name === p || node.name?.startsWith(`${p}_`)), `${what}: mesh ${node.name}`).toBe(true);
  expect(meshNodes[0].extras?.wobbletBuilder, what).toEqual({ version: 1, design });
  for (const marker of ['EyeL', 'EyeR', 'Mouth']) {
    const width = named(marker)?.extras?.wobbletInsetWidth as number;
    expect(width, `${what}: ${marker}`).toBeGreaterThan(0);
    expect(width, `${what}: ${marker}`).toBeLessThan(1);
  }

  const chained = CHAINED_EARS.includes(design.ears);
  if (design.body === 'oneshape') {
    expect(json.skins ?? [], what).toEqual([]);
    expect(named('Body'), what).toBeUndefined();
    expect(named('AntennaL_1'), what).toBeUndefined();
  } else {
    expect(meshNodes.every((n) => n.skin !== undefined), what).toBe(true);
    for (const skin of json.skins!) expect(skin.joints.slice(0, 2).map(nameOf), what).toEqual(['Body', 'Head']);
    expect(named('Body')?.children?.map(nameOf), what).toContain('Head');
    if (chained) {
      const joints = json.skins![0].joints.map(nameOf);
      expect(joints, what).toEqual(expect.arrayContaining(['AntennaL_1', 'AntennaL_2', 'AntennaR_1', 'AntennaR_2']));
      expect(named('Head')?.children?.map(nameOf), what).toEqual(expect.arrayContaining(['AntennaL_1', 'AntennaR_1']));
      for (const side of ['L', 'R']) {
        expect(named(`Antenna${side}_1`)?.extras?.wobbletSpring, what).toEqual({ ...SPRING });
        expect(named(`Antenna${side}_2`)?.extras?.wobbletSpring, what).toBeUndefined();
      }
    } else {
      expect(json.nodes.some((n) => n.name?.startsWith('Antenna')), what).toBe(false);
    }
    // The bones each vertex moves with: chained ears along their own chain; a ball all on "Head".
    for (const node of meshNodes) {
      const joints = json.skins![node.skin!].joints.map(nameOf);
      const bones = new Set<string>();
      for (const primitive of json.meshes[node.mesh!].primitives) {
        const index = readAccessor(bytes, json, primitive.attributes.JOINTS_0);
        const weight = readAccessor(bytes, json, primitive.attributes.WEIGHTS_0);
        index.forEach((j, v) => j.forEach((bone, k) => weight[v][k] > 0 && bones.add(joints[bone]!)));
      }
      const ear = node.name!.startsWith('EarLeft') ? 'L' : node.name!.startsWith('EarRight') ? 'R' : null;
      if (chained && ear) expect([...bones].every((b) => b.startsWith(`Antenna${ear}_`)), `${what}: ${node.name} on ${[...bones]}`).toBe(true);
      else if (design.body === 'ball') expect([...bones], `${what}: ${node.name}`).toEqual(['Head']);
    }
  }

  const twitching = design.earTwitch && design.ears !== 'none';
  const clips = (json.animations ?? []).map((a) => [a.name, Math.max(...a.samplers.map((s) => json.accessors[s.input].max![0]))]);
  expect(clips, what).toEqual(twitching ? [[TWITCH_CLIP, 6]] : []);
  const keyed = meshNodes.filter((n) => json.meshes[n.mesh!].extras?.targetNames?.includes(TWITCH_KEY)).map((n) => n.name ?? '');
  if (twitching) {
    expect(keyed.length, what).toBeGreaterThan(0);
    expect(keyed.every((n) => n.startsWith('EarLeft') || n.startsWith('EarRight')), what).toBe(true);
  } else {
    expect(keyed, what).toEqual([]);
  }
  return json;
}
