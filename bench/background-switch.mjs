// Helper of bench/backgrounds.sh (run under xvfb-run): starts the host on fresh folders, puts the
// two 1920 × 1080 pictures into its application-data folder, and times 20 switches between them.
import { copyFileSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost } from './hostControl.mjs';

const SWITCHES = Number(process.env.SWITCHES ?? 20);
const root = mkdtempSync(join(tmpdir(), 'wobblet-bench-bg-'));
const dataHome = join(root, 'data');
const media = join(dataHome, process.env.APP_ID, 'bench-media');
mkdirSync(media, { recursive: true });
for (const f of ['switch-a.png', 'switch-b.png']) copyFileSync(join('build/fixtures/media', f), join(media, f));

const host = startHost({ root, dataHome });
const { evaluate } = host;

try {
  await host.load;
  for (let i = 0; i < 600; i++) {
    if (await evaluate('return (window.__wobblet?.stats?.ticks ?? 0) > 2 && !!window.__wobblet.backgrounds')) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const figures = await evaluate(`
    const w = window.__wobblet;
    const read = async (name) => {
      const b64 = await window.wobbletHost.invoke('fs_read_file', { path: 'bench-media/' + name, base: 'AppData' });
      return new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name, { type: 'image/png' });
    };
    const files = [await read('switch-a.png'), await read('switch-b.png')];
    const nextFrame = (after) => new Promise((ok) => {
      const poll = () => (w.stats.framesDrawn > after ? ok(performance.now()) : requestAnimationFrame(poll));
      poll();
    });
    const times = [];
    const stageOnly = [];
    for (let i = 0; i < ${SWITCHES} + 2; i++) {
      const s0 = performance.now();
      await w.stage.setMediaBackground(files[(i + 1) % 2], 'image/png', false);
      if (i >= 2) stageOnly.push(performance.now() - s0);
      const t0 = performance.now();
      await w.backgrounds.importBackground(files[i % 2]);
      const drawn = w.stats.framesDrawn;
      const t1 = await nextFrame(drawn);
      if (w.context.state.mediaSource !== files[i % 2]) throw new Error('the switch did not happen');
      if (i >= 2) times.push(t1 - t0);
    }
    times.sort((a, b) => a - b);
    stageOnly.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], max: times[times.length - 1], n: times.length, light: w.stats.lightDrawing, stage: stageOnly[Math.floor(stageOnly.length / 2)] };
  `);
  console.log(`background switch (1920 × 1080 PNG, request to first frame drawn): ${figures.median.toFixed(1)} ms median, ${figures.max.toFixed(1)} ms max of ${figures.n}${figures.light ? ' (lighter drawing on)' : ''} — target ≤ 300 ms`);
  console.log(`background switch, stage operation alone (decode, upload, one drawn frame): ${figures.stage.toFixed(1)} ms median`);
} finally {
  await host.close();
}
