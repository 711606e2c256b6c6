// Drives build/wobblet over its test-control switch for the host benchmarks (run under xvfb-run):
// the host starts on a folder of its own, page code is evaluated in it, and closing waits for the
// host to end (killing it after 10 s) and removes the folder.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const ticksPerSecond = 100; // USER_HZ on Linux

/** `root` (default: a new temporary folder) becomes HOME; data lives in `dataHome` (default root/data). */
export function startHost({ root = mkdtempSync(join(tmpdir(), 'wobblet-bench-')), dataHome = join(root, 'data') } = {}) {
  const env = { ...process.env, HOME: root, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: join(root, 'cache'), XDG_CONFIG_HOME: join(root, 'config') };
  const t0 = performance.now();
  const child = spawn('build/wobblet', ['--test-control'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((ok) => child.on('exit', ok));
  const waiters = new Map();
  const loadWaiters = [];
  /** Resolves with the ms since the start when the next page load ends. */
  const nextLoad = () => new Promise((ok) => loadWaiters.push(ok));
  const load = nextLoad();
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('{')) return;
    const msg = JSON.parse(line);
    if (msg.event === 'load') for (const w of loadWaiters.splice(0)) w(performance.now() - t0);
    if (msg.id && waiters.has(msg.id)) waiters.get(msg.id)(msg);
  });
  let id = 0;
  const evaluate = (body) =>
    new Promise((ok, fail) => {
      waiters.set(++id, (msg) => (msg.ok ? ok(msg.value) : fail(new Error(msg.error))));
      child.stdin.write(JSON.stringify({ id, eval: body }) + '\n');
    });
  /** The host process's CPU seconds so far (user + system). */
  const cpuSeconds = () => {
    const fields = readFileSync(`/proc/${child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
  };
  const close = async () => {
    child.stdin.end();
    const kill = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(kill);
    rmSync(root, { recursive: true, force: true });
  };
  return { child, load, nextLoad, evaluate, cpuSeconds, close };
}
