// The tables' completeness check over the extracted interface texts.
import { TABLES, lookupText, templateLiteral, type TranslatedLanguage } from '../i18n';
import type { Extracted } from './extract';

export const SAMPLE = 'Zqxv 47';
const CJK = /[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff]/;

export interface LanguageReport {
  missing: string[];
  stale: string[];
  /** Translations that only repeat the English text or lack the script of the language. */
  padded: string[];
}

/** Values that reach a dictionary-rule placeholder without being written as texts of their own
 * (the save reminder's target). */
const DICTIONARY_VALUES = new Set<string>(['scene', 'character']);

const fill = (template: string, value: string) => template.replace(/\{[^}]+\}/g, value);

export function checkLanguage(language: TranslatedLanguage, extracted: Extracted): LanguageReport {
  const table = TABLES[language];
  const report: LanguageReport = { missing: [], stale: [], padded: [] };
  const texts = [...extracted.texts.keys()];
  const templates = [...extracted.templates.keys()];
  const used = new Set<string>();
  const cjk = language === 'ja' || language === 'zh-Hant';
  for (const text of texts) {
    const found = lookupText(text, language);
    if (!found) report.missing.push(text);
    else {
      used.add(found.rule);
      const listed = table.sameAsEnglish.includes(text);
      if (!listed && found.rule === 'dictionary' && (found.text === text || (cjk && !CJK.test(found.text)))) report.padded.push(text);
    }
  }
  for (const template of templates) {
    const sample = fill(template, SAMPLE);
    const found = lookupText(sample, language);
    if (!found || found.rule === 'dictionary' || !found.text.includes(SAMPLE)) report.missing.push(template);
    else {
      used.add(found.rule);
      const listed = table.sameAsEnglish.includes(template);
      if (!listed && (found.text === sample || (cjk && !CJK.test(found.text)))) report.padded.push(template);
    }
  }
  const known = new Set(texts);
  for (const key of Object.keys(table.dictionary)) if (!known.has(key) && !DICTIONARY_VALUES.has(key)) report.stale.push(key);
  for (const rule of table.patterns ?? []) if (!used.has(`pattern ${rule.pattern.source}`)) report.stale.push(`/${rule.pattern.source}/`);
  const extractedTemplates = new Set(templates);
  for (const key of Object.keys(table.templates ?? {})) if (!extractedTemplates.has(key) && templateLiteral(key) !== 'Camera live') report.stale.push(key);
  return report;
}


/** A table skeleton for the missing texts of one language. */
export function skeleton(language: TranslatedLanguage, report: LanguageReport): string {
  const lines = report.missing.map((k) => `  ${JSON.stringify(k)}: '',`);
  return `// ${language}: ${report.missing.length} missing\n${lines.join('\n')}`;
}
