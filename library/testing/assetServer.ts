// A small asset server that answers like the host's asset store (a path it does not hold gets
// the page itself as text/html), with a built-in library of three items per list, for tests.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { setBuiltInAssetBase } from '../builtin';
import { sealContainer } from '../container';

/** A glTF binary whose JSON chunk is `json` (no binary chunk). */
export function glb(json: object): Uint8Array {
  let text = JSON.stringify(json);
  while (text.length % 4) text += ' ';
  const body = new TextEncoder().encode(text);
  const out = new Uint8Array(20 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, out.length, true);
  view.setUint32(12, body.length, true);
  view.setUint32(16, 0x4e4f534a, true);
  out.set(body, 20);
  return out;
}

/** A model with two hair joints under a head and one animation. */
export const riggedModel = (label: string) =>
  glb({
    asset: { version: '2.0', generator: label },
    nodes: [{ name: 'Root', children: [1] }, { name: 'Head', children: [2] }, { name: 'HairA', children: [3] }, { name: 'HairB' }],
    skins: [{ joints: [0, 1, 2, 3] }],
    animations: [{ channels: [], samplers: [] }],
  });

export const PNG = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 1, 2, 3);
const PAGE = '<!doctype html><html><div id="root"></div></html>';

export interface Asset {
  status?: number;
  type?: string;
  body: Uint8Array | string;
}

export interface AssetServer {
  assets: Map<string, Asset>;
  hits: Map<string, number>;
  manifest: Record<string, unknown>;
  close(): Promise<void>;
}

export async function startAssetServer(): Promise<AssetServer> {
  const manifest: Record<string, unknown> = {
    format: 'wobblet-bundled-library',
    version: 1,
    generatedAt: '2026-01-01T00:00:00Z',
    characters: [
      { id: 'bundled:character:banana-glb', name: 'Banana', file: '/library/characters/banana.glb', type: 'model/gltf-binary', preview: '/library/thumbnails/characters/banana.png' },
      { id: 'bundled:character:pickle-glb', name: 'Pickle', file: '/library/characters/pickle.glb', type: 'model/gltf-binary', preview: '/library/thumbnails/characters/pickle.png' },
      { id: 'bundled:character:gone-glb', name: 'Gone', file: '/library/characters/gone.glb', type: 'model/gltf-binary', preview: '/library/thumbnails/characters/gone.png' },
    ],
    accessories: [
      { id: 'bundled:accessory:headphones-glb:top', name: 'Headphones', file: '/library/accessories/Head-1/Headphones.glb', type: 'model/gltf-binary', preview: '/library/thumbnails/accessories/Head-1/Headphones.png', slot: 'top' },
    ],
    headHair: [
      { id: 'bundled:head-hair:hair-crown-glb:dynamic', name: 'Hair Crown', file: '/library/head-hair/Dynamic/hair_crown.glb', type: 'model/gltf-binary', preview: '/library/thumbnails/head-hair/Dynamic/hair_crown.png', mode: 'dynamic', pairId: 'bundled:head-hair:hair-crown-glb' },
    ],
    backgrounds: [{ id: 'bundled:background:beach-png', name: 'Beach', file: '/library/backgrounds/virtual/beach.png', type: 'image/png' }],
    covers: [{ id: 'bundled:cover:beach-shop-png', name: 'Beach Shop', file: '/library/backgrounds/covers/beach-shop.png', type: 'image/png' }],
    scenes: 'not a list',
    accessoryTemplates: [],
  };
  const sealed = async (bytes: Uint8Array): Promise<Asset> => ({ type: 'application/octet-stream', body: await sealContainer(bytes) });
  const assets = new Map<string, Asset>([
    ['/library/characters/banana.glb', await sealed(riggedModel('banana'))],
    ['/library/characters/pickle.glb', await sealed(glb({ asset: { version: '2.0', generator: 'pickle' } }))],
    ['/library/thumbnails/characters/banana.png', { type: 'image/png', body: PNG }],
    ['/library/accessories/Head-1/Headphones.glb', await sealed(glb({ asset: { version: '2.0', generator: 'headphones' } }))],
    ['/library/head-hair/Dynamic/hair_crown.glb', await sealed(riggedModel('crown'))],
    ['/library/backgrounds/virtual/beach.png', await sealed(PNG)],
    ['/library/backgrounds/covers/beach-shop.png', await sealed(PNG)],
  ]);
  const hits = new Map<string, number>();
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    hits.set(path, (hits.get(path) ?? 0) + 1);
    const asset = path === '/library/manifest.json' ? { type: 'application/json', body: JSON.stringify(manifest) } : (assets.get(path) ?? { type: 'text/html; charset=utf-8', body: PAGE });
    res.writeHead(asset.status ?? 200, asset.type ? { 'Content-Type': asset.type } : {});
    res.end(asset.body);
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  setBuiltInAssetBase(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
  return {
    assets,
    hits,
    manifest,
    close: async () => {
      setBuiltInAssetBase(null);
      await new Promise<void>((ok) => server.close(() => ok()));
    },
  };
}
