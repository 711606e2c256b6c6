// Interface languages: translateText per call for a text no rule answers (every template tried)
// and for a template match, and the re-translation of the whole window with all 13 panels open
// on a language switch in Chromium (median of 10). Needs build/page for the window figure.
import { test } from 'vitest';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';
import { translateText } from '../app/i18n';
import type { LanguageId } from '../app/state';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function perCall(text: string, language: LanguageId, rounds = 20_000): number {
  for (let i = 0; i < 1000; i++) translateText(text, language);
  const start = performance.now();
  for (let i = 0; i < rounds; i++) translateText(text, language);
  return ((performance.now() - start) * 1000) / rounds;
}

test('translateText per call', () => {
  for (const language of ['ja', 'pt-BR', 'it'] as const) {
    console.log(`translateText, no rule answers (${language}): ${perCall('A sentence nobody has written into any table yet', language).toFixed(2)} µs`);
    console.log(`translateText, template match (${language}): ${perCall('Light 2 on · Top left', language).toFixed(2)} µs`);
  }
});

test('window re-translation on a language switch, 13 panels open', async () => {
  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
    const page = await (await browser.newContext({ viewport: { width: 1366, height: 800 } })).newPage();
    await page.goto(server.url + '/');
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2, undefined, { timeout: 60_000 });
    await page.evaluate(() => {
      const c = window.__wobblet!.controller;
      const layout = c.getState().panelLayout;
      for (const id of Object.keys(layout) as (keyof typeof layout)[]) if (!layout[id].visible) c.togglePanel(id);
    });
    await page.waitForTimeout(500);
    const times: number[] = [];
    const order: LanguageId[] = ['it', 'es', 'zh-Hant', 'ja', 'pt-BR', 'en', 'it', 'es', 'zh-Hant', 'ja', 'en'];
    for (const id of order) {
      // The controller's switch: state, React's render of the language menu, the translator's walk.
      const ms = await page.evaluate((language) => {
        const start = performance.now();
        window.__wobblet!.controller.setLanguage(language);
        return performance.now() - start;
      }, id);
      times.push(ms);
      await page.waitForTimeout(100);
    }
    const counted = times.slice(1);
    console.log(`window re-translation on a language switch: ${median(counted).toFixed(1)} ms (median of ${counted.length}, max ${Math.max(...counted).toFixed(1)} ms)`);
  } finally {
    await browser.close();
    await server.close();
  }
});
