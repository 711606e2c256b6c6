// The interface language in the desktop host under Xvfb: 日本語 chosen with the pointer shows the
// Japanese top bar, and a restart on the same data keeps it.
import { join, resolve } from 'node:path';
import { mkdirSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { launchHost, x11, type HostHandle } from '../support/host';

const SCREENSHOTS = resolve(__dirname, '../../build/screenshots');

/** Clicks the centre of the first element matching `selector` (and holding `text`) with the X pointer. */
async function clickOn(host: HostHandle, selector: string, text = '') {
  const at = await host.waitFor<{ x: number; y: number }>(
    `const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.includes(${JSON.stringify(text)}));
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
  );
  await x11('xdotool', 'mousemove', '--window', String(host.xid), String(at.x), String(at.y), 'click', '1');
}

const topBar = (host: HostHandle) =>
  host.evaluate<{ lang: string; panels: string; record: string; stored: string | null }>(
    `return {
       lang: document.documentElement.lang,
       panels: document.querySelector('.topbar-menus .menu-anchor:nth-child(2) .menu-button').textContent.trim(),
       record: document.querySelector('.record-button').textContent.trim(),
       stored: localStorage.getItem('wobblet.interface-language'),
     };`,
  );

describe('interface language in the desktop host', () => {
  it('chooses 日本語 with the pointer and keeps it after a restart', async () => {
    mkdirSync(SCREENSHOTS, { recursive: true });
    const first = await launchHost({ keepData: true });
    let root = '';
    try {
      root = first.root;
      await first.waitFor(`return (window.__wobblet?.stats?.ticks ?? 0) > 2`, { timeoutMs: 60_000 });
      expect(await topBar(first)).toMatchObject({ lang: 'en', panels: 'Panels' });
      await clickOn(first, '.language-button');
      await clickOn(first, '[role="menuitemradio"]', '日本語');
      await first.waitFor(`return document.documentElement.lang === 'ja'`);
      expect(await topBar(first)).toEqual({ lang: 'ja', panels: 'パネル', record: '録画', stored: 'ja' });
      await first.screenshot(join(SCREENSHOTS, 'host-ja.png'));
    } finally {
      await first.close();
    }
    const second = await launchHost({ root });
    try {
      await second.waitFor(`return document.querySelector('.topbar') && document.documentElement.lang === 'ja'`, { timeoutMs: 60_000 });
      expect(await topBar(second)).toEqual({ lang: 'ja', panels: 'パネル', record: '録画', stored: 'ja' });
    } finally {
      await second.close();
    }
  });
});
