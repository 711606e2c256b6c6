// Container throughput: how long opening a built-in model adds to loading it (page, Web Crypto in
// Node), and how fast the native tool seals content at build time.
import { test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { openContainer, sealContainer } from '../library/container';

const MiB = 1 << 20;

function median(times: number[]): number {
  const s = [...times].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function timeIt(runs: number, fn: () => Promise<unknown> | unknown): Promise<number> {
  await fn(); // warm-up (imports the key on first use)
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    await fn();
    times.push(performance.now() - t);
  }
  return median(times);
}

test('page: open and seal with Web Crypto', async () => {
  for (const size of [MiB, 16 * MiB]) {
    const payload = new Uint8Array(size).fill(7);
    const sealed = await sealContainer(payload);
    const open = await timeIt(7, () => openContainer(sealed));
    const seal = await timeIt(7, () => sealContainer(payload));
    const mb = size / MiB;
    console.log(`page open ${mb} MiB: ${open.toFixed(2)} ms (${(mb / (open / 1000)).toFixed(0)} MiB/s, median of 7)`);
    console.log(`page seal ${mb} MiB: ${seal.toFixed(2)} ms (${(mb / (seal / 1000)).toFixed(0)} MiB/s, median of 7)`);
  }
});

test('native tool: seal and open a 16 MiB file', async () => {
  const tool = resolve(__dirname, '../build/cmake/tools/wblb');
  if (!existsSync(tool)) throw new Error(`${tool} is missing: run "make tools" first`);
  const dir = mkdtempSync(join(tmpdir(), 'wblb-bench-'));
  try {
    writeFileSync(join(dir, 'in.glb'), new Uint8Array(16 * MiB).fill(7));
    const seal = await timeIt(3, () => execFileSync(tool, ['seal', join(dir, 'in.glb'), join(dir, 'sealed.bin')]));
    const open = await timeIt(3, () => execFileSync(tool, ['open', join(dir, 'sealed.bin'), join(dir, 'out.glb')]));
    console.log(`wblb seal 16 MiB file: ${seal.toFixed(1)} ms (whole process, median of 3)`);
    console.log(`wblb open 16 MiB file: ${open.toFixed(1)} ms (whole process, median of 3)`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
