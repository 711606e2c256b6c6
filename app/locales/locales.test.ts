import { describe, expect, it } from 'vitest';
import { resolve } from 'node:path';
import { TABLES, TRANSLATED_LANGUAGES } from '../i18n';
import { extractTexts } from './extract';
import { checkLanguage, skeleton } from './check';

const root = resolve(__dirname, '../..');
const extracted = extractTexts(root);

describe('interface text tables', () => {
  it('finds the page texts, each written so the tables can follow it', () => {
    expect(extracted.problems).toEqual([]);
    expect(extracted.texts.has('Panels')).toBe(true);
    expect(extracted.templates.has('Light {n} on · {anchor.label}')).toBe(true);
    if (process.env.I18N_MISSING) {
      for (const language of TRANSLATED_LANGUAGES) console.log(skeleton(language, checkLanguage(language, extracted)));
    }
  });

  it.each(TRANSLATED_LANGUAGES)('%s: every text has a rule, no stale keys, no padding', (language) => {
    const report = checkLanguage(language, extracted);
    expect({ language, ...report }).toEqual({ language, missing: [], stale: [], padded: [] });
  });

  it.each(TRANSLATED_LANGUAGES)('%s: dictionary keys are sorted', (language) => {
    const keys = Object.keys(TABLES[language].dictionary);
    expect(keys).toEqual([...keys].sort());
  });
});

describe('the check itself', () => {
  it('reports a text without a rule, an unfollowable template and the keys nobody uses', () => {
    const fixture = {
      texts: new Map([
        ['Panels', ['x']],
        ['Zebra crossing ahead', ['x']],
      ]),
      templates: new Map([
        ['Light {n} on', ['x']],
        ['Painted {count} zebras', ['x']],
      ]),
      problems: [],
    };
    const report = checkLanguage('ja', fixture);
    expect(report.missing).toEqual(['Zebra crossing ahead', 'Painted {count} zebras']);
    expect(report.stale).toContain('Global light');
    expect(report.stale).toContain('Light {n} off');
    expect(report.stale).not.toContain('Panels');
    expect(report.stale).not.toContain('Light {n} on');
    const it = checkLanguage('it', fixture);
    expect(it.stale).toContain('/^Light (.+?) off$/');
    expect(it.stale).not.toContain('/^Light (.+?) on$/');
  });
});
