// Helper of bench/host.sh (run under xvfb-run): prints "<serve ms> <host start ms> <bare start ms>
// <bridge median ms> <bridge max ms> <bridge calls>" on its last line.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const runs = Number(process.env.RUNS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function startHost() {
  const root = mkdtempSync(join(tmpdir(), 'wobblet-bench-'));
  const env = { ...process.env, HOME: root, XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache') };
  const t0 = performance.now();
  const child = spawn('build/wobblet', ['--test-control'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const waiters = new Map();
  let loaded;
  const load = new Promise((ok) => (loaded = ok));
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('{')) return;
    const msg = JSON.parse(line);
    if (msg.event === 'load') loaded(performance.now() - t0);
    if (msg.id && waiters.has(msg.id)) waiters.get(msg.id)(msg);
  });
  let id = 0;
  const evaluate = (body) =>
    new Promise((ok, fail) => {
      waiters.set(++id, (msg) => (msg.ok ? ok(msg.value) : fail(new Error(msg.error))));
      child.stdin.write(JSON.stringify({ id, eval: body }) + '\n');
    });
  const close = () =>
    new Promise((ok) => {
      child.on('exit', () => {
        rmSync(root, { recursive: true, force: true });
        ok();
      });
      child.stdin.end();
    });
  return { load, evaluate, close };
}

const hostTimes = [];
let serve = 0;
let bridgeDuringServe = [0, 0, 0];
for (let i = 0; i < runs; i++) {
  const host = startHost();
  hostTimes.push(await host.load);
  if (i === 0) {
    const times = await host.evaluate(`
      const times = [];
      for (let i = 0; i < ${runs}; i++) {
        const t0 = performance.now();
        const r = await fetch(${JSON.stringify(process.env.LARGEST)}, { cache: 'no-store' });
        await r.arrayBuffer();
        times.push(performance.now() - t0);
      }
      return times;`);
    serve = median(times);
    // Bridge calls while the largest asset is being served: the decompression runs off the
    // main thread, so they should stay quick.
    bridgeDuringServe = await host.evaluate(`
      const lat = [];
      let done = false;
      const load = fetch(${JSON.stringify(process.env.LARGEST)}, { cache: 'no-store' }).then((r) => r.arrayBuffer()).then(() => (done = true));
      while (!done) {
        const t0 = performance.now();
        await window.wobbletHost.invoke('window_is_resizable');
        lat.push(performance.now() - t0);
      }
      await load;
      lat.sort((a, b) => a - b);
      return [lat[Math.floor(lat.length / 2)], lat[lat.length - 1], lat.length];`);
  }
  await host.close();
}

const bareTimes = [];
for (let i = 0; i < runs; i++) {
  const out = await new Promise((ok) => {
    const child = spawn(process.env.BARE, ['data:text/html,<!doctype html><title>bare</title><p>bare'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let text = '';
    child.stdout.on('data', (d) => (text += d));
    child.on('exit', () => ok(text));
  });
  bareTimes.push(Number(out.trim()));
}
console.log(`${serve.toFixed(1)} ${median(hostTimes).toFixed(0)} ${median(bareTimes).toFixed(0)} ${bridgeDuringServe[0].toFixed(1)} ${bridgeDuringServe[1].toFixed(1)} ${bridgeDuringServe[2]}`);
