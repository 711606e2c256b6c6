import { copyFile, mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { it } from 'vitest';
import { launchHost } from '../support/host';
it('debug', async () => {
  const host = await launchHost();
  await host.waitFor('return (window.__wobblet?.stats?.ticks ?? 0) > 2 && !!window.__wobblet.backgrounds', { timeoutMs: 60_000 });
  await mkdir(join(host.appData, 'test-media'), { recursive: true });
  await copyFile(resolve(__dirname, '../../build/fixtures/media/loop.webm'), join(host.appData, 'test-media/loop.webm'));
  console.log('A', await host.evaluate(`
    const b64 = await window.wobbletHost.invoke('fs_read_file', { path: 'test-media/loop.webm', base: 'AppData' });
    const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'loop.webm', { type: 'video/webm' });
    const out = {};
    for (const attach of [false, true]) {
      const v = document.createElement('video'); v.muted = true; v.loop = true; v.playsInline = true; v.src = URL.createObjectURL(file);
      if (attach) { v.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;opacity:0.01;pointer-events:none'; document.body.appendChild(v); }
      await new Promise(r => v.addEventListener('loadeddata', r, { once: true })); await v.play();
      let fired = 0; const cb = () => { fired++; v.requestVideoFrameCallback(cb); }; if (v.requestVideoFrameCallback) v.requestVideoFrameCallback(cb);
      const c = document.createElement('canvas'); c.width = 320; c.height = 180; const g = c.getContext('2d');
      const sig = () => { g.drawImage(v, 0, 0); const d = g.getImageData(0, 0, 320, 180).data; let h = 0; for (let i = 0; i < d.length; i += 97) h = (h * 31 + d[i]) | 0; return h; };
      const s1 = sig(); const t1 = v.currentTime;
      await new Promise(r => setTimeout(r, 1000));
      const s2 = sig(); const t2 = v.currentTime;
      out[attach ? 'attached' : 'detached'] = { same: s1 === s2, t1, t2, fired };
      v.pause(); v.remove();
    }
    return out;`, 60000).catch(e => String(e)));
  await host.close();
}, 180000);
