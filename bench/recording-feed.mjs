// Helper of bench/recording.sh (run under xvfb-run): drives build/wobblet over its test-control
// switch and prints one figure a line.
import { startHost } from './hostControl.mjs';

const seconds = Number(process.env.SECONDS_FED ?? 60);

// The feeder: eight distinct pre-packed 1080p frames (a moving gradient and bar), posted 30 times
// a second with at most two on their way, as the stage's pump does.
const feeder = (format) => `
  const W = 1920, H = 1080, frames = [];
  for (let f = 0; f < 8; f++) {
    const b = new Uint8Array(W * H * 1.5);
    for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) b[y * W + x] = 16 + ((x + y + f * 40) % 220);
    for (let y = 0; y < H; y++) for (let x = 0; x < 80; x++) b[y * W + ((x + f * 200) % W)] = 235;
    b.fill(128, W * H);
    frames.push(b.buffer);
  }
  const start = await window.wobbletHost.invoke('recording_start', { preset: 'landscape-1080', format: '${format}', microphone: 'none', name: 'bench.${format}' });
  const offset = start.hostTime - performance.now();
  const due = ${seconds} * 30;
  let inFlight = 0, sent = 0, skipped = 0;
  const posts = [];
  const t0 = performance.now();
  for (let i = 0; i < due; i++) {
    const at = t0 + (i * 1000) / 30;
    const wait = at - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    if (inFlight >= 2) { skipped++; continue; }
    inFlight++; sent++;
    posts.push(fetch('/__recording/' + start.session + '/frame?t=' + (performance.now() + offset).toFixed(3), { method: 'POST', body: frames[i % 8] }).finally(() => inFlight--));
  }
  await Promise.all(posts);
  const stop = await window.wobbletHost.invoke('recording_stop', { session: start.session });
  return { due, sent, skipped, ...stop, wall: (performance.now() - t0) / 1000 };
`;

const host = startHost();
try {
  await host.load;
  await host.evaluate(`
    for (let i = 0; i < 600 && !(window.__wobblet?.recorder && (window.__wobblet.stats?.ticks ?? 0) > 2); i++) await new Promise((r) => setTimeout(r, 100));
  `);
  for (const format of ['mp4', 'webm']) {
    const cpu0 = host.cpuSeconds();
    const t0 = performance.now();
    const r = await host.evaluate(feeder(format));
    const wall = (performance.now() - t0) / 1000;
    const cpu = host.cpuSeconds() - cpu0;
    console.log(`${format} 1080p30 fed ${seconds} s: host CPU ${((cpu / wall) * 100).toFixed(0)} % of one core (target ≤ 100 %)`);
    console.log(`${format} 1080p30 fed ${seconds} s: dropped ${((1 - r.framesWritten / r.due) * 100).toFixed(2)} % (target ≤ 1 %; due ${r.due}, sent ${r.sent}, skipped by the page ${r.skipped}, received ${r.framesReceived}, written ${r.framesWritten})`);
  }
  // The real stage: the recorder's own actions at 1080p for 15 s.
  const real = await host.evaluate(`
    const r = window.__wobblet.recorder;
    r.openDialog();
    while (r.getView().checking) await new Promise((ok) => setTimeout(ok, 50));
    r.setFormat('mp4'); r.setPreset('landscape-1080'); r.setMicrophone('none');
    const started = r.start();
    while (r.getView().state !== 'recording') await new Promise((ok) => setTimeout(ok, 50));
    const t0 = performance.now();
    await new Promise((ok) => setTimeout(ok, 15000));
    r.stop();
    await started;
    const wall = (performance.now() - t0) / 1000;
    const f = r.lastResult?.frames;
    return f ? { wall, ...f } : { error: window.__wobblet.controller.getState().statusMessage };
  `, 120_000);
  if (real.error) console.log(`real stage 1080p: failed: ${real.error}`);
  else {
    console.log(`real stage 1080p: drawn ${(real.drawn / real.wall).toFixed(1)} /s, sent ${(real.sent / real.wall).toFixed(1)} /s, written ${(real.written / real.wall).toFixed(1)} /s (skipped ${real.skipped})`);
    console.log(`real stage 1080p: pack and read back ${(real.packMs / Math.max(1, real.sent)).toFixed(1)} ms per frame in the page`);
  }
} finally {
  await host.close();
}
