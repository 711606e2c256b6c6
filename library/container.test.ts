import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import {
  CONTAINER_MIN_LENGTH,
  ContainerError,
  isContainer,
  openContainer,
  parseContainerKey,
  sealContainer,
} from './container';

const text = (s: string) => new TextEncoder().encode(s);
const glbHeader = () => Uint8Array.of(0x67, 0x6c, 0x54, 0x46, 2, 0, 0, 0, 12, 0, 0, 0);

describe('WBLB container', () => {
  it('round-trips payloads of any size with the fixed layout and a fresh nonce', async () => {
    for (const payload of [new Uint8Array(0), text('hello'), crypto.getRandomValues(new Uint8Array(65536))]) {
      const a = await sealContainer(payload);
      const b = await sealContainer(payload);
      expect(Array.from(a.subarray(0, 5))).toEqual([0x57, 0x42, 0x4c, 0x42, 1]);
      expect(a.length).toBe(CONTAINER_MIN_LENGTH + payload.length);
      expect(isContainer(a)).toBe(true);
      expect(Buffer.from(a.subarray(5, 17)).equals(Buffer.from(b.subarray(5, 17)))).toBe(false);
      expect(Array.from(await openContainer(a))).toEqual(Array.from(payload));
      // Also from an ArrayBuffer and from a view at an offset.
      const padded = new Uint8Array(a.length + 3);
      padded.set(a, 3);
      expect(Array.from(await openContainer(new DataView(padded.buffer, 3)))).toEqual(Array.from(payload));
      expect(Array.from(await openContainer(a.slice().buffer))).toEqual(Array.from(payload));
    }
  });

  it('fails to open a container whose nonce, ciphertext or tag was altered', async () => {
    const sealed = await sealContainer(text('a character model'));
    for (const at of [5, 16, 17, sealed.length - 17, sealed.length - 1]) {
      const bad = sealed.slice();
      bad[at] ^= 0x01;
      await expect(openContainer(bad), `byte ${at}`).rejects.toThrow(ContainerError);
    }
    await expect(openContainer(sealed.subarray(0, sealed.length - 1))).rejects.toThrow(/damaged or was sealed with a different key/);
  });

  it('returns bytes that are not a container unchanged', async () => {
    const magic32 = new Uint8Array(32);
    magic32.set([0x57, 0x42, 0x4c, 0x42, 1]);
    const version2 = (await sealContainer(text('future'))).slice();
    version2[4] = 2;
    const cases: [string, Uint8Array][] = [
      ['empty', new Uint8Array(0)],
      ['three bytes of the magic', Uint8Array.of(0x57, 0x42, 0x4c)],
      ['a glTF binary', glbHeader()],
      ['32 bytes starting with the magic', magic32],
      ['another format version', version2],
      ['lower-case magic', text('wblb' + 'x'.repeat(60))],
    ];
    for (const [name, bytes] of cases) {
      const out = await openContainer(bytes);
      expect(out, name).toBe(bytes);
    }
  });

  it('accepts only a 64-digit hex key', () => {
    expect(parseContainerKey('00'.repeat(31) + 'fF')[31]).toBe(255);
    for (const bad of ['', '00'.repeat(31), '00'.repeat(33), 'zz'.repeat(32)]) {
      expect(() => parseContainerKey(bad)).toThrow('The container key must be 64 hex digits.');
    }
  });
});

describe('WBLB container shared with the native tool', () => {
  const tool = resolve(__dirname, '../build/cmake/tools/wblb');

  it('opens what the tool sealed, and the tool opens what the page sealed', async () => {
    // `make test` builds the tool before the suites run; a missing tool is a broken build.
    expect(existsSync(tool), `${tool} is missing: run "make tools" first`).toBe(true);
    const dir = mkdtempSync(join(tmpdir(), 'wblb-cross-'));
    try {
      const payload = crypto.getRandomValues(new Uint8Array(4099));
      writeFileSync(join(dir, 'plain.glb'), payload);
      execFileSync(tool, ['seal', join(dir, 'plain.glb'), join(dir, 'tool.bin')]);
      const byTool = new Uint8Array(readFileSync(join(dir, 'tool.bin')));
      expect(isContainer(byTool)).toBe(true);
      expect(Buffer.from(await openContainer(byTool)).equals(Buffer.from(payload))).toBe(true);

      writeFileSync(join(dir, 'page.bin'), await sealContainer(payload));
      execFileSync(tool, ['open', join(dir, 'page.bin'), join(dir, 'back.glb')]);
      expect(readFileSync(join(dir, 'back.glb')).equals(Buffer.from(payload))).toBe(true);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
