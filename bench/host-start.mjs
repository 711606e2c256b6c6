// Helper of bench/host.sh (run under xvfb-run): prints "<serve ms> <host start ms> <bare start ms>
// <bridge median ms> <bridge max ms> <bridge calls> <bridge idle median ms> <quiet median ms>
// <quiet max ms> <quiet calls> <quiet idle median ms>" on its last line. The "quiet" figures are
// taken in a document of the app origin that draws nothing (an image of the store), so they show
// what serving costs the bridge apart from the studio's own drawing.
import { spawn } from 'node:child_process';
import { startHost } from './hostControl.mjs';

const runs = Number(process.env.RUNS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Median of 20 calls at rest, then every call made while the largest asset is fetched:
// [median, max, count, median at rest].
const bridgeWhileServing = `
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const idle = [];
  for (let i = 0; i < 20; i++) {
    const t0 = performance.now();
    await window.wobbletHost.invoke('window_is_resizable');
    idle.push(performance.now() - t0);
  }
  const lat = [];
  let done = false;
  const load = fetch(${JSON.stringify(process.env.LARGEST)}, { cache: 'no-store' }).then((r) => r.arrayBuffer()).then(() => (done = true));
  while (!done) {
    const t0 = performance.now();
    await window.wobbletHost.invoke('window_is_resizable');
    lat.push(performance.now() - t0);
  }
  await load;
  return [median(lat), Math.max(...lat), lat.length, median(idle)];`;

const hostTimes = [];
let serve = 0;
let bridgeDuringServe = [0, 0, 0, 0];
let bridgeQuiet = [0, 0, 0, 0];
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
    // Bridge calls while the largest asset is being served, in the studio and then in a quiet
    // document of the same origin.
    bridgeDuringServe = await host.evaluate(bridgeWhileServing);
    const quietLoad = host.nextLoad();
    await host.evaluate(`location.href = '/brand/wobblet-icon.png'; return true`);
    await quietLoad;
    bridgeQuiet = await host.evaluate(bridgeWhileServing);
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
const [bMed, bMax, bN, bIdle] = bridgeDuringServe;
const [qMed, qMax, qN, qIdle] = bridgeQuiet;
console.log(
  `${serve.toFixed(1)} ${median(hostTimes).toFixed(0)} ${median(bareTimes).toFixed(0)} ${bMed.toFixed(1)} ${bMax.toFixed(1)} ${bN} ` +
    `${bIdle.toFixed(1)} ${qMed.toFixed(1)} ${qMax.toFixed(1)} ${qN} ${qIdle.toFixed(1)}`,
);
