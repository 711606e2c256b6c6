import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { sealContainer } from './container';
import {
  fetchBuiltIn,
  fetchLibraryItem,
  fetchPreview,
  namedPayloadFile,
  retypedPayload,
  setBuiltInAssetBase,
  sourceOf,
} from './builtin';

// An asset server that answers like the host's store: known paths with their type, anything
// else with the page itself as text/html.
interface Asset {
  status?: number;
  type?: string;
  body: Uint8Array | string;
}

const PAGE = '<!doctype html><html lang="en"><div id="root"></div></html>';
const model = new TextEncoder().encode('glTF pretend model bytes');
const png = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10);
let server: Server;
let assets: Record<string, Asset>;

beforeAll(async () => {
  assets = {
    '/library/characters/banana.glb': { type: 'application/octet-stream', body: await sealContainer(model) },
    '/library/thumbnails/characters/banana.png': { type: 'image/png', body: png },
    '/opening/untyped.bin': { body: await sealContainer(png) },
    '/library/plain-untyped.bin': { body: png },
    '/library/Cowboy%20hat%20high.glb': { type: 'model/gltf-binary', body: model },
    '/library/broken.glb': { type: 'application/octet-stream', body: (await sealContainer(model)).map((b, i) => (i === 20 ? b ^ 1 : b)) },
    '/library/gone.glb': { status: 404, type: 'text/plain', body: 'not here' },
    '/library/failing.glb': { status: 500, type: 'text/plain', body: 'boom' },
  };
  server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    const asset = assets[path] ?? { type: 'text/html; charset=utf-8', body: PAGE };
    res.writeHead(asset.status ?? 200, asset.type ? { 'Content-Type': asset.type } : {});
    res.end(asset.body);
  });
  // Node's server adds no Content-Type of its own, so the untyped assets really have none.
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  setBuiltInAssetBase(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
});

afterAll(async () => {
  setBuiltInAssetBase(null);
  await new Promise<void>((ok) => server.close(() => ok()));
});

const bytesOf = async (blob: Blob) => Array.from(new Uint8Array(await blob.arrayBuffer()));

describe('fetchBuiltIn', () => {
  it('opens sealed assets, passes plain ones through and labels each with the right type', async () => {
    const cases: [path: string, type: string | undefined, bytes: Uint8Array, expectedType: string][] = [
      // A container always takes the caller's type.
      ['/library/characters/banana.glb', 'model/gltf-binary', model, 'model/gltf-binary'],
      ['/opening/untyped.bin', undefined, png, 'application/octet-stream'],
      // Plain bytes take the server's type, or the caller's when the server gives none.
      ['/library/thumbnails/characters/banana.png', 'application/x-ignored', png, 'image/png'],
      ['/library/plain-untyped.bin', 'image/png', png, 'image/png'],
      ['/library/Cowboy%20hat%20high.glb', undefined, model, 'model/gltf-binary'],
    ];
    for (const [path, type, bytes, expectedType] of cases) {
      const blob = await fetchBuiltIn(path, type);
      expect(await bytesOf(blob), path).toEqual(Array.from(bytes));
      expect(blob.type, path).toBe(expectedType);
      expect(sourceOf(blob), path).toBe(path);
    }
  });

  it('recognises a missing item by the page answered in its place', async () => {
    await expect(fetchBuiltIn('/library/characters/missing.glb', 'model/gltf-binary')).rejects.toThrow(
      'Library item is not installed: /library/characters/missing.glb',
    );
    // A path that asks for a page gets the page, typed as asked.
    for (const path of ['/templates/help.html', '/templates/OLD.HTM']) {
      const page = await fetchBuiltIn(path, 'text/plain');
      expect(await page.text()).toBe(PAGE);
      expect(page.type).toBe('text/plain');
    }
  });

  it('reports failed answers, unreachable servers and damaged containers', async () => {
    await expect(fetchBuiltIn('/library/gone.glb')).rejects.toThrow('Could not load bundled asset /library/gone.glb (404)');
    await expect(fetchBuiltIn('/library/failing.glb')).rejects.toThrow('Could not load bundled asset /library/failing.glb (500)');
    await expect(fetchBuiltIn('/library/broken.glb')).rejects.toThrow(/damaged or was sealed with a different key/);
    setBuiltInAssetBase('http://127.0.0.1:1/');
    try {
      await expect(fetchBuiltIn('/library/characters/banana.glb')).rejects.toThrow(
        /^Could not load bundled asset \/library\/characters\/banana\.glb \(.+\)$/,
      );
    } finally {
      setBuiltInAssetBase(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
    }
  });

  it('keeps the source on re-typed and named copies, and not on the user\'s own bytes', async () => {
    const blob = await fetchBuiltIn('/library/characters/banana.glb', 'model/gltf-binary');
    const copy = retypedPayload(blob, 'application/octet-stream');
    const file = namedPayloadFile(copy, 'banana.glb');
    expect([copy.type, sourceOf(copy)]).toEqual(['application/octet-stream', '/library/characters/banana.glb']);
    expect([file.name, file.type, sourceOf(file)]).toEqual(['banana.glb', 'application/octet-stream', '/library/characters/banana.glb']);
    expect(await bytesOf(file)).toEqual(Array.from(model));
    expect(sourceOf(new Blob([model]))).toBeUndefined();
    expect(sourceOf(retypedPayload(new Blob([model]), 'model/gltf-binary'))).toBeUndefined();
  });
});

describe('fetchLibraryItem and fetchPreview', () => {
  it('fetch only built-in library paths', async () => {
    const blob = await fetchLibraryItem('/library/characters/banana.glb', 'model/gltf-binary');
    expect(await bytesOf(blob)).toEqual(Array.from(model));
    for (const bad of [
      '/builder/bodies/round.glb',
      'library/characters/banana.glb',
      '/library/',
      '/library/../index.html',
      '/opening/..%2Fsecret',
      '/opening/..',
      '/library/characters/banana.glb?x=1',
      '/library/characters/banana.glb#top',
      'https://example.com/library/a.glb',
    ]) {
      await expect(fetchLibraryItem(bad), bad).rejects.toThrow(`Not a Wobblet library item: ${bad}`);
    }
  });

  it('gives a missing preview as nothing, with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      expect(await fetchPreview('')).toBeUndefined();
      expect(await fetchPreview(undefined)).toBeUndefined();
      expect(warn).not.toHaveBeenCalled();
      expect(await fetchPreview('/library/thumbnails/none.png')).toBeUndefined();
      expect(warn).toHaveBeenCalledWith('Skipping missing bundled preview /library/thumbnails/none.png');
      const found = await fetchPreview('/library/thumbnails/characters/banana.png');
      expect(found?.type).toBe('image/png');
    } finally {
      warn.mockRestore();
    }
  });
});
