// The interface languages in Chromium: chosen with the mouse, every panel translated, the round
// trip back to English, a status change, typed text left alone, the choice kept across a reload,
// and the system language of a fresh profile.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { openStudio } from './support/studio';
import { LANGUAGES, translateText } from '../app/i18n';
import { PANEL_CATALOGUE } from '../app/panels';
import type { LanguageId } from '../app/state';

const SCREENSHOTS = resolve(__dirname, '../build/screenshots');
const ATTRIBUTES = ['aria-label', 'placeholder', 'title'];

/** Every text node of the window and the three attributes, in document order (the language
 * button's flag changes with the language by design and is left out). */
function snapshot(page: Page): Promise<string[]> {
  return page.evaluate((attributes) => {
    const out: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) {
        if (!n.parentElement?.closest('script, style, .language-button')) out.push(`text ${(n as Text).data}`);
      } else for (const a of attributes) if ((n as Element).hasAttribute(a)) out.push(`${a} ${(n as Element).getAttribute(a)}`);
    }
    return out;
  }, ATTRIBUTES);
}

/** The English snapshot shown in a language: the translator's rule applied to each entry. */
const expectedIn = (english: string[], language: LanguageId) =>
  english.map((entry) => {
    const space = entry.indexOf(' ');
    return `${entry.slice(0, space)} ${translateText(entry.slice(space + 1), language)}`;
  });

async function chooseLanguage(page: Page, id: LanguageId) {
  await page.locator('.language-button').click();
  const label = LANGUAGES.find((l) => l.id === id)!.label;
  await page.getByRole('menuitemradio').filter({ hasText: label }).click();
  await expect.poll(() => page.getAttribute('html', 'lang')).toBe(id);
  await page.waitForTimeout(50);
}

async function openAllPanels(page: Page) {
  for (;;) {
    await page.getByRole('button', { name: 'Panels', exact: true }).click();
    const closed = page.locator('[role="menuitemcheckbox"][aria-checked="false"]');
    if ((await closed.count()) === 0) {
      await page.keyboard.press('Escape');
      return;
    }
    await closed.first().click();
  }
}

describe('interface languages in Chromium', () => {
  let server: StaticServer;
  let browser: Browser;
  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
    mkdirSync(SCREENSHOTS, { recursive: true });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('switches live with the mouse through all six languages and comes back to the same English', async () => {
    const { context, page, errors } = await openStudio(browser, server.url + '/', { locale: 'en-GB' });
    // The library lists fill their panels once read; the comparison needs them in place.
    await page.waitForFunction(() => {
      const s = window.__wobblet!.controller.getState();
      return s.headHair.length > 0 && s.accessories.length > 0;
    });
    await openAllPanels(page);
    expect(await page.locator('section.panel').count()).toBe(13);
    await page.mouse.click(700, 760); // away from every menu
    await page.waitForTimeout(300);
    const english = await snapshot(page);
    expect(english).toContain('text Panels');

    for (const id of ['it', 'es', 'zh-Hant', 'ja', 'pt-BR'] as const) {
      await chooseLanguage(page, id);
      const shown = await snapshot(page);
      // Every text and attribute is the translation of its English source: nothing left from the
      // language before (it → es shows no Italian) and nothing translated twice.
      expect(shown, id).toEqual(expectedIn(english, id));
      const titles = await page.locator('.panel-title').allTextContents();
      expect(titles.sort(), id).toEqual(PANEL_CATALOGUE.map((p) => translateText(p.title, id)).sort());
      for (const text of ['Panels', 'Full screen', 'Record', 'Static', 'Free', 'Stretchy', 'Start camera']) {
        const translated = translateText(text, id);
        expect(translated, `${id}: ${text}`).not.toBe(text);
        expect(shown, `${id}: ${text}`).toContain(`text ${translated}`);
      }
      expect(await page.evaluate(() => window.__wobblet!.untranslated()), id).toEqual([]);
      // Once the switch has settled the window stays still: the translator does not feed itself.
      const records = await page.evaluate(
        () =>
          new Promise<number>((done) => {
            let count = 0;
            const watch = new MutationObserver((list) => (count += list.length));
            watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
            setTimeout(() => {
              watch.disconnect();
              done(count);
            }, 400);
          }),
      );
      expect(records, id).toBe(0);
      await page.screenshot({ path: resolve(SCREENSHOTS, `languages-${id}.png`) });
    }
    await chooseLanguage(page, 'en');
    expect(await snapshot(page)).toEqual(english);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('translates a status change and a field hint, never the typed text; a reload keeps the choice', async () => {
    const { context, page } = await openStudio(browser, server.url + '/', { locale: 'en-US' });
    await chooseLanguage(page, 'es');
    await page.getByRole('button', { name: 'Iluminación', exact: true }).click();
    await page.getByRole('switch', { name: 'Apagar la luz global' }).click();
    await expect.poll(() => page.locator('.status-message').textContent()).toBe('Luz global apagada');
    expect(await page.locator('.status-message').getAttribute('title')).toBe('Luz global apagada');

    // A text field the way the panels write one: an English hint, then the user's own words.
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.placeholder = 'Camera source';
      input.className = 'typed-field';
      document.querySelector('.panel-body')!.append(input);
    });
    const field = page.locator('.typed-field');
    await expect.poll(() => field.getAttribute('placeholder')).toBe('Fuente de cámara');
    await field.click();
    await page.keyboard.type('Cancel');
    await chooseLanguage(page, 'it');
    expect(await field.inputValue()).toBe('Cancel');
    expect(await field.getAttribute('placeholder')).toBe('Sorgente fotocamera');

    await chooseLanguage(page, 'pt-BR');
    await page.reload();
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2);
    expect(await page.getAttribute('html', 'lang')).toBe('pt-BR');
    expect(await page.evaluate(() => localStorage.getItem('wobblet.interface-language'))).toBe('pt-BR');
    expect(await page.getByRole('button', { name: 'Painéis', exact: true }).count()).toBe(1);
    await context.close();
  });

  it('a fresh profile with the system language zh-HK starts in 繁體中文', async () => {
    const { context, page } = await openStudio(browser, server.url + '/', { locale: 'zh-HK' });
    expect(await page.getAttribute('html', 'lang')).toBe('zh-Hant');
    expect(await page.getByRole('button', { name: '面板', exact: true }).count()).toBe(1);
    await page.locator('.language-button').click();
    expect(await page.locator('[role="menuitemradio"][aria-checked="true"]').textContent()).toContain('繁體中文');
    await context.close();
  });

  it('Japanese and Traditional Chinese draw with their own Noto Sans CJK face and nothing else', async () => {
    const { context, page } = await openStudio(browser, server.url + '/');
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const fontsOf = async (selector: string) => {
      const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      return fonts.map((f) => f.familyName);
    };
    for (const [id, family] of [
      ['ja', 'Noto Sans CJK JP'],
      ['zh-Hant', 'Noto Sans CJK TC'],
    ] as const) {
      await chooseLanguage(page, id);
      await page.mouse.click(700, 760);
      expect(await fontsOf('.topbar-menus .menu-anchor:nth-child(2) .menu-button'), `${id} Panels`).toEqual([family]);
      expect(await fontsOf('.panel-title'), `${id} panel title`).toEqual([family]);
    }
    await context.close();
  });

  it('es, it and pt-BR fit at 1024 × 700 and 1366 × 800: no clipped control, no overlapping top bar group', async () => {
    const problems: string[] = [];
    for (const [width, height] of [
      [1024, 700],
      [1366, 800],
    ] as const) {
      const { context, page } = await openStudio(browser, server.url + '/', { viewport: { width, height } });
      await openAllPanels(page);
      for (const id of ['es', 'it', 'pt-BR'] as const) {
        await chooseLanguage(page, id);
        await page.locator('.topbar-menus .menu-anchor:nth-child(2) .menu-button').click();
        const found = await page.evaluate(() => {
          const out: string[] = [];
          const selector = 'button, [role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"], .panel-title, .topbar-label, .control-label, label';
          for (const el of document.querySelectorAll<HTMLElement>(selector)) {
            if (el.closest('.status-message') || !el.offsetParent) continue;
            if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) {
              out.push(`clipped ${el.scrollWidth}×${el.scrollHeight} in ${el.clientWidth}×${el.clientHeight}: ${el.textContent}`);
            }
          }
          const groups = [...document.querySelectorAll<HTMLElement>('.topbar > *')].map((g) => ({ name: g.className, r: g.getBoundingClientRect() }));
          for (const g of groups) if (g.r.left < 0 || g.r.right > window.innerWidth + 0.5) out.push(`${g.name} leaves the window`);
          for (let i = 1; i < groups.length; i++) {
            if (groups[i].r.left < groups[i - 1].r.right - 0.5) out.push(`${groups[i - 1].name} overlaps ${groups[i].name}`);
          }
          return out;
        });
        problems.push(...found.map((f) => `${width}×${height} ${id}: ${f}`));
        await page.keyboard.press('Escape');
      }
      await context.close();
    }
    expect(problems).toEqual([]);
  });
});
