// The accessory and hair library actions over a real library store on an in-memory file system,
// with real hair models from the generated library (build/page/library/).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { Vector3, type Mesh, type Object3D } from 'three';
import { Controller } from '../app/controller';
import { parseGltf } from '../character/gltfIo';
import { installNodeShims } from '../character/testing/models';
import { glbErrors } from '../character/testing/validate';
import { openContainer } from './container';
import { bakeScene, isDynamicHair } from './hairBake';
import { LibraryStore, type AccessoryRecord, type HeadHairRecord } from './store';
import { MemoryFs } from './testing/memoryFs';
import { startAssetServer, type AssetServer } from './testing/assetServer';
import { copyName, createWearables, sameColour } from './wearActions';

const PAGE = join(__dirname, '..', 'build', 'page');
const hairBytes = async (mode: 'Dynamic' | 'Static') =>
  new Uint8Array(await openContainer(readFileSync(join(PAGE, 'library', 'head-hair', mode, 'hair_quiff.glb')))) as Uint8Array<ArrayBuffer>;
const glbBlob = (b: Uint8Array<ArrayBuffer>) => new Blob([b], { type: 'model/gltf-binary' });

let server: AssetServer;
beforeAll(async () => {
  if (!existsSync(PAGE)) throw new Error('build/page is missing: run `make build` first');
  installNodeShims();
  server = await startAssetServer();
});
afterAll(() => server.close());

/** Writes under `prefix` fail, as a full disk or a locked folder would. */
class FailingFs extends MemoryFs {
  prefix: string | null = null;
  override async writeFile(path: string, bytes: Uint8Array): Promise<void> {
    if (this.prefix && path.includes(this.prefix)) throw new Error(`Cannot write ${path}`);
    return super.writeFile(path, bytes);
  }
}

function setup() {
  const fs = new FailingFs();
  const store = new LibraryStore({ fs, indexedDB: () => new IDBFactory(), hostAvailable: () => true, logger: { warn: () => {} } });
  const controller = new Controller({ store: null, logger: { warn: vi.fn(), error: vi.fn() }, createStage: () => { throw new Error('no stage'); } });
  return { fs, store, controller, wear: createWearables(controller, store) };
}

const legacyHairAccessory = async (id: string): Promise<AccessoryRecord> => ({
  id,
  name: 'Old Quiff',
  savedAt: 5,
  modelName: 'quiff.glb',
  modelType: 'model/gltf-binary',
  modelBlob: glbBlob(await hairBytes('Dynamic')),
  slot: 'top',
  colorAdjustment: { hue: 30, saturation: 0 },
  hairPhysics: { enabled: true, roots: [], stiffness: 0.5, damping: 0.5, strength: 0.5, gravity: 0.1, colliderEnabled: true, colliderRadius: 0.3, colliderCenter: { x: 0, y: 0, z: 0 } },
  hotkey: 'Ctrl+Alt+H',
});

describe('the static bake', () => {
  it('freezes the skinned pose of every vertex (within 1e-5) into a file the Khronos validator accepts', async () => {
    const gltf = await parseGltf((await hairBytes('Dynamic')).buffer);
    const root = gltf.scene;
    expect(isDynamicHair(root)).toBe(true);
    // Bend the strands so that the skin really moves the vertices.
    root.traverse((n) => {
      if (/^Hair_\d+_\d+$/.test(n.name)) n.rotateZ(0.3);
    });
    root.updateMatrixWorld(true);
    const expected: number[] = [];
    const v = new Vector3();
    root.traverse((n) => {
      const mesh = n as Mesh;
      if (!mesh.isMesh) return;
      for (let i = 0; i < mesh.geometry.getAttribute('position').count; i++) expected.push(...mesh.getVertexPosition(i, v).applyMatrix4(mesh.matrixWorld).toArray());
    });
    const baked = await (await bakeScene(root)).arrayBuffer();
    expect(await glbErrors(baked)).toEqual([]);
    const out = (await parseGltf(baked)).scene;
    out.updateMatrixWorld(true);
    const got: number[] = [];
    let skinned = 0;
    out.traverse((n: Object3D) => {
      const mesh = n as Mesh;
      if (!mesh.isMesh) return;
      if ((mesh as { isSkinnedMesh?: boolean }).isSkinnedMesh) skinned++;
      const p = mesh.geometry.getAttribute('position');
      for (let i = 0; i < p.count; i++) got.push(...v.fromBufferAttribute(p, i).applyMatrix4(mesh.matrixWorld).toArray());
    });
    expect(skinned).toBe(0);
    expect(got.length).toBe(expected.length);
    expect(Math.max(...got.map((x, i) => Math.abs(x - expected[i])))).toBeLessThan(1e-5);
    expect(isDynamicHair((await parseGltf((await hairBytes('Static')).buffer)).scene)).toBe(false);
  }, 60_000);
});

describe('moving older hair-physics accessories into Head-Hair', () => {
  it('writes a dynamic and a static record under one pair id, keeps the hotkey on the dynamic one, and leaves Accessories', async () => {
    const { store, controller, wear } = setup();
    await store.saveAccessory(await legacyHairAccessory('old'));
    await wear.refreshHeadHair();
    const hair = (await store.listHeadHair()).filter((h) => !h.bundled);
    expect(hair.map((h) => [h.mode, h.name, h.id === 'old', h.hotkey ?? null]).sort()).toEqual([
      ['dynamic', 'Old Quiff', true, 'Ctrl+Alt+H'],
      ['static', 'Old Quiff', false, null],
    ]);
    expect(new Set(hair.map((h) => h.pairId)).size).toBe(1);
    expect(hair[0].pairId.startsWith('hair-')).toBe(true);
    expect((await store.listAccessories()).some((a) => a.id === 'old')).toBe(false);
    expect(controller.getState().headHair.filter((h) => !h.bundled)).toHaveLength(2);
  }, 60_000);

  it('a failed write under HeadHair/Static reports "Could not open Head-Hair.", keeps the accessory and leaves no half pair', async () => {
    const { fs, store, controller, wear } = setup();
    await store.saveAccessory(await legacyHairAccessory('old'));
    fs.prefix = 'HeadHair/Static/';
    await wear.refreshHeadHair();
    expect(controller.getState().statusMessage).toBe('Could not open Head-Hair.');
    expect((await store.listAccessories()).some((a) => a.id === 'old')).toBe(true);
    expect((await store.listHeadHair()).filter((h) => !h.bundled)).toEqual([]);
  }, 60_000);
});

describe('hair pairs', () => {
  const pair = async (store: LibraryStore): Promise<HeadHairRecord[]> => {
    const base = { name: 'Curl', savedAt: 1, modelName: 'curl.glb', modelType: 'model/gltf-binary', pairId: 'hair-p', colorAdjustment: { hue: 0, saturation: 0 } };
    const records: HeadHairRecord[] = [
      { ...base, id: 'hair-d', mode: 'dynamic', modelBlob: glbBlob(await hairBytes('Dynamic')) },
      { ...base, id: 'hair-s', mode: 'static', modelBlob: glbBlob(await hairBytes('Static')) },
    ];
    for (const r of records) await store.saveHeadHair(r);
    return records;
  };

  it('duplicating writes both variants under a fresh pair id; one failing on its second record leaves nothing; deleting the dynamic keeps the static', async () => {
    const { fs, store, controller, wear } = setup();
    await pair(store);
    await wear.refreshHeadHair();
    const dynamic = controller.getState().headHair.find((h) => h.id === 'hair-d')!;
    await wear.duplicateHair(dynamic, 'Curl copy');
    const copies = (await store.listHeadHair()).filter((h) => h.name === 'Curl copy');
    expect(copies.map((c) => c.mode).sort()).toEqual(['dynamic', 'static']);
    expect(new Set(copies.map((c) => c.pairId)).size).toBe(1);
    expect(copies[0].pairId).not.toBe('hair-p');

    fs.prefix = 'HeadHair/Static/';
    await wear.duplicateHair(dynamic, 'Curl again');
    expect(controller.getState().statusMessage).toBe('Could not duplicate this hair');
    expect((await store.listHeadHair()).filter((h) => h.name === 'Curl again')).toEqual([]);
    fs.prefix = null;

    await wear.deleteHair(dynamic);
    const left = (await store.listHeadHair()).filter((h) => h.pairId === 'hair-p');
    expect(left.map((h) => h.id)).toEqual(['hair-s']);
  }, 60_000);
});

describe('built-in items and names', () => {
  it('built-in items refuse delete with their texts', async () => {
    const { controller, wear } = setup();
    await wear.refreshHeadHair();
    const s = controller.getState();
    await wear.deleteAccessory(s.accessories.find((a) => a.bundled)!);
    expect(controller.getState().statusMessage).toBe('Built-in accessories are read-only. Duplicate one to make your own copy.');
    await wear.deleteHair(s.headHair.find((h) => h.bundled)!);
    expect(controller.getState().statusMessage).toBe('Built-in hair is read-only. Duplicate it to make your own copy.');
  });

  it.each([
    ['Headphones', ['Headphones'], 'Headphones 2'],
    ['Headphones', ['Headphones', 'headphones 2 '], 'Headphones 3'],
    ['Headphones 2', ['Headphones', 'Headphones 2'], 'Headphones 3'],
    ['42', ['42'], '42 2'],
  ])('copy name of %s among %j is %s', (name, existing, expected) => {
    expect(copyName(name, existing)).toBe(expected);
  });

  it('colours compare rounded, absent members counting 0', () => {
    expect(sameColour({ hue: 10.4, saturation: 0 }, { hue: 10, saturation: 0.2, luminosity: 0 })).toBe(true);
    expect(sameColour({ hue: 10.6 }, { hue: 10 })).toBe(false);
  });
});
