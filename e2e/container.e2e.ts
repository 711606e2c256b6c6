// The WBLB container and fetchBuiltIn in Debian's Chromium: Web Crypto of a real browser, assets
// served the way the host serves them (a path it does not hold answers with the page).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { launchChromium } from './support/browser';
import { PAGE_DIR, startStaticServer, type StaticServer } from './support/server';
import { wobbletSetting } from '../vite.config';

const ROOT = resolve(__dirname, '..');
const WBLB = join(ROOT, 'build/cmake/tools/wblb');
const PUBLISH_STATE = join(ROOT, 'build/publish-content.tsv');
const BLANK = '<!doctype html><html lang="en"><head><title>page</title></head><body></body></html>';

interface Wb {
  fetchBuiltIn(path: string, type?: string): Promise<Blob>;
  sealContainer(bytes: Uint8Array): Promise<Uint8Array>;
  sourceOf(blob: Blob): string | undefined;
}
declare global {
  interface Window {
    wb: Wb;
  }
}

/** The library's container and built-in fetch code, bundled for the browser as one script. */
async function bundleLibrary(dir: string): Promise<string> {
  const entry = join(dir, 'entry.ts');
  writeFileSync(
    entry,
    `import * as builtin from ${JSON.stringify(join(ROOT, 'library/builtin.ts'))};\n` +
      `import * as container from ${JSON.stringify(join(ROOT, 'library/container.ts'))};\n` +
      `(window as any).wb = { ...builtin, ...container };\n`,
  );
  await build({
    configFile: false,
    root: dir,
    logLevel: 'warn',
    define: { __WOBBLET_CONTAINER_KEY__: JSON.stringify(wobbletSetting('WOBBLET_CONTAINER_KEY')) },
    build: {
      outDir: join(dir, 'out'),
      emptyOutDir: true,
      minify: false,
      lib: { entry, formats: ['iife'], name: 'wbLibrary', fileName: () => 'library.js' },
    },
  });
  return readFileSync(join(dir, 'out/library.js'), 'utf8');
}

/** A page on `origin` that holds the bundled library code, without booting the studio. */
async function libraryPage(browser: Browser, origin: string, code: string): Promise<Page> {
  const page = await browser.newPage();
  await page.route(`${origin}/blank`, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: BLANK }));
  await page.goto(`${origin}/blank`);
  await page.addScriptTag({ content: code });
  await page.waitForFunction(() => typeof window.wb?.fetchBuiltIn === 'function');
  return page;
}

describe('built-in assets in the browser', () => {
  let dir: string;
  let site: string;
  let code: string;
  let server: StaticServer;
  let browser: Browser;
  const payload = Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 37 + 11) & 0xff));

  beforeAll(async () => {
    expect(existsSync(WBLB), `${WBLB} is missing: run "make tools" first`).toBe(true);
    dir = mkdtempSync(join(tmpdir(), 'container-e2e-'));
    code = await bundleLibrary(dir);
    // A small served tree: the page, a model sealed by the native tool, a plain picture.
    site = join(dir, 'site');
    mkdirSync(join(site, 'library/characters'), { recursive: true });
    writeFileSync(join(site, 'index.html'), BLANK);
    writeFileSync(join(dir, 'model.glb'), payload);
    execFileSync(WBLB, ['seal', join(dir, 'model.glb'), join(site, 'library/characters/Sealed model.glb')]);
    writeFileSync(join(site, 'library/characters/plain.png'), payload);
    server = await startStaticServer(site);
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('opens what the native tool sealed, labels plain assets and recognises a missing item', async () => {
    const page = await libraryPage(browser, server.url, code);
    const result = await page.evaluate(async () => {
      const sealed = await window.wb.fetchBuiltIn('/library/characters/Sealed%20model.glb', 'model/gltf-binary');
      const plain = await window.wb.fetchBuiltIn('/library/characters/plain.png');
      const missing = await window.wb.fetchBuiltIn('/library/characters/missing.glb').then(
        () => 'loaded',
        (e: Error) => e.message,
      );
      return {
        sealed: Array.from(new Uint8Array(await sealed.arrayBuffer())),
        sealedType: sealed.type,
        source: window.wb.sourceOf(sealed),
        plainType: plain.type,
        missing,
      };
    });
    expect(Buffer.from(result.sealed).equals(payload)).toBe(true);
    expect(result).toMatchObject({
      sealedType: 'model/gltf-binary',
      source: '/library/characters/Sealed%20model.glb',
      plainType: 'image/png',
      missing: 'Library item is not installed: /library/characters/missing.glb',
    });
    await page.close();
  });

  it('seals a container the native tool opens', async () => {
    const page = await libraryPage(browser, server.url, code);
    const sealed = await page.evaluate(async (bytes) => Array.from(await window.wb.sealContainer(new Uint8Array(bytes))), Array.from(payload));
    writeFileSync(join(dir, 'browser.bin'), Buffer.from(sealed));
    execFileSync(WBLB, ['open', join(dir, 'browser.bin'), join(dir, 'back.glb')]);
    expect(readFileSync(join(dir, 'back.glb')).equals(payload)).toBe(true);
    await page.close();
  });

  // The generated content, once it exists, must open in the page: each sealed file of the build.
  it.skipIf(!existsSync(PUBLISH_STATE))('opens every sealed built-in asset of the page build', async () => {
    const sealed = readFileSync(PUBLISH_STATE, 'utf8')
      .split('\n')
      .map((line) => line.split('\t'))
      .filter((f) => f.length === 4 && f[1].startsWith('sealed') && existsSync(join(PAGE_DIR, f[0])))
      .map((f) => '/' + f[0].split('/').map(encodeURIComponent).join('/'));
    expect(sealed.length).toBeGreaterThan(0);
    const pageServer = await startStaticServer();
    try {
      const page = await libraryPage(browser, pageServer.url, code);
      const problems = await page.evaluate(async (paths) => {
        const out: string[] = [];
        const magic: [RegExp, number[]][] = [
          [/\.glb$/i, [0x67, 0x6c, 0x54, 0x46]],
          [/\.png$/i, [0x89, 0x50, 0x4e, 0x47]],
          [/\.jpe?g$/i, [0xff, 0xd8, 0xff]],
        ];
        for (const path of paths) {
          try {
            const head = new Uint8Array(await (await window.wb.fetchBuiltIn(path)).slice(0, 4).arrayBuffer());
            const expected = magic.find(([re]) => re.test(path))?.[1];
            if (expected && expected.some((b, i) => head[i] !== b)) out.push(`${path}: wrong content after opening`);
          } catch (e) {
            out.push(`${path}: ${(e as Error).message}`);
          }
        }
        return out;
      }, sealed);
      expect(problems).toEqual([]);
      await page.close();
    } finally {
      await pageServer.close();
    }
  });
});
