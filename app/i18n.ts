// Interface languages. Every text is written in English; the window translator looks each displayed
// text up at display time in the tables of app/locales, keyed by the English text.
import type { LanguageId } from './state';
import { CATALOGUE, LANGUAGE_COLUMNS, SIZE_WORDS, exportedSentence, downloadedSentence } from './locales/shared';
import { es } from './locales/es';
import { it } from './locales/it';
import { zhHant } from './locales/zh-Hant';
import { ja } from './locales/ja';
import { ptBR } from './locales/pt-BR';

export interface LanguageInfo {
  id: LanguageId;
  label: string;
  flag: string;
}

export const LANGUAGES: readonly LanguageInfo[] = [
  { id: 'en', label: 'English', flag: '🇬🇧' },
  { id: 'es', label: 'Español', flag: '🇪🇸' },
  { id: 'it', label: 'Italiano', flag: '🇮🇹' },
  { id: 'zh-Hant', label: '繁體中文', flag: '🇹🇼' },
  { id: 'ja', label: '日本語', flag: '🇯🇵' },
  { id: 'pt-BR', label: 'Português (Brasil)', flag: '🇧🇷' },
];

export type TranslatedLanguage = Exclude<LanguageId, 'en'>;
export const TRANSLATED_LANGUAGES: readonly TranslatedLanguage[] = ['es', 'it', 'zh-Hant', 'ja', 'pt-BR'];

/** A rule over the whole English key; `translate` renders a captured sub-text in the same language. */
export interface PatternRule {
  pattern: RegExp;
  render(groups: string[], translate: (text: string) => string): string;
}

/** One language's tables. Italian and Spanish use patterns, the others templates. */
export interface LanguageTable {
  dictionary: Readonly<Record<string, string>>;
  patterns?: readonly PatternRule[];
  /** English template with `{name}` placeholders → translated template with the same placeholders. */
  templates?: Readonly<Record<string, string>>;
  /** Library scope → its name. */
  scopeNames?: Readonly<Record<string, string>>;
  /** The save reminder's target ("scene", "character") where the dictionary's word does not fit the sentence. */
  saveReminderTargets?: Readonly<Record<string, string>>;
  /** Translations that are rightly the English text itself. */
  sameAsEnglish: readonly string[];
}

export const TABLES: Readonly<Record<TranslatedLanguage, LanguageTable>> = { es, it, 'zh-Hant': zhHant, ja, 'pt-BR': ptBR };

export function isLanguage(value: unknown): value is LanguageId {
  return typeof value === 'string' && LANGUAGES.some((l) => l.id === value);
}

/** The stored id when valid, else derived from the system language. */
export function detectLanguage(stored: string | null, systemLanguage: string | undefined): LanguageId {
  if (isLanguage(stored)) return stored;
  const lang = (systemLanguage ?? '').toLowerCase();
  if (lang.startsWith('es')) return 'es';
  if (lang.startsWith('it')) return 'it';
  if (lang.startsWith('ja')) return 'ja';
  if (/^zh-(tw|hk|mo|hant)(-|$)/.test(lang)) return 'zh-Hant';
  if (lang === 'pt-br') return 'pt-BR';
  return 'en';
}

/** Inner white space collapsed to single spaces (the tables' keys). */
export const textKey = (text: string): string => text.trim().replace(/\s+/g, ' ');

/** Placeholders whose values are interface texts themselves and go through the dictionary. */
export const DICTIONARY_PLACEHOLDERS: readonly string[] = ['itemLabel', 'shade', 'anchor.label', 'selectedInset.label', 'preset.label', 'panelTitle'];
/** Placeholders whose values are whole interface texts (messages) and go through the translator. */
export const TRANSLATED_PLACEHOLDERS: readonly string[] = ['text', 'reason'];

interface CompiledTemplate {
  english: string;
  translated: string;
  pattern: RegExp;
  names: string[];
}

const PLACEHOLDER = /\{([A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)*)\}/g;

export const templateLiteral = (template: string): string => template.replace(PLACEHOLDER, '');

function compileTemplate(english: string, translated: string): CompiledTemplate {
  const names: string[] = [];
  let source = '';
  let last = 0;
  const literal = (s: string) =>
    s
      .split(/(\s+)/)
      .map((part) => (/^\s+$/.test(part) ? '\\s+' : part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))
      .join('');
  for (const m of english.matchAll(PLACEHOLDER)) {
    source += literal(english.slice(last, m.index)) + '(.+?)';
    names.push(m[1]);
    last = m.index! + m[0].length;
  }
  source += literal(english.slice(last));
  return { english, translated, pattern: new RegExp(`^${source}$`, 's'), names };
}

const compiled = new Map<TranslatedLanguage, CompiledTemplate[]>();

/** The language's templates, compiled once and ordered by decreasing length of their literal part. */
export function compiledTemplates(language: TranslatedLanguage): CompiledTemplate[] {
  let list = compiled.get(language);
  if (!list) {
    const templates = TABLES[language].templates ?? {};
    list = Object.entries(templates)
      .map(([english, translated]) => compileTemplate(english, translated))
      .sort((a, b) => templateLiteral(b.english).length - templateLiteral(a.english).length);
    compiled.set(language, list);
  }
  return list;
}

const CAMERA_LIVE = /^Camera live((?: · \d+×\d+)?)((?: @ \d+ fps)?)$/;
const SIZE_RULE = /^(Slim|Chubby|Taller|Higher|Lower) (\d+%)$/;
const EXPORTED_RULE = /^Exported “(.+)” to (.+)$/;
const DOWNLOADED_RULE = /^Downloaded “(.+)”$/;
const COLOUR_RULE = /^(.+) (#[0-9a-f]{6})$/i;

/** Which rule answered a key, and its translation. */
export interface Lookup {
  rule: string;
  text: string;
}

const upperFirst = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function placeholderValue(table: LanguageTable, language: TranslatedLanguage, name: string, value: string): string {
  if (TRANSLATED_PLACEHOLDERS.includes(name)) return translateText(value, language);
  if (name === 'scope') return table.scopeNames?.[value] ?? value;
  if (name === 'saveReminderTarget') return table.saveReminderTargets?.[value] ?? table.dictionary[value] ?? value;
  if (DICTIONARY_PLACEHOLDERS.includes(name)) return table.dictionary[value] ?? table.dictionary[upperFirst(value)] ?? value;
  return value;
}

function fillTemplate(table: LanguageTable, language: TranslatedLanguage, template: CompiledTemplate, groups: string[]): string {
  const values = new Map(template.names.map((n, i) => [n, groups[i]]));
  return template.translated.replace(PLACEHOLDER, (whole, name: string) =>
    values.has(name) ? placeholderValue(table, language, name, values.get(name)!) : whole,
  );
}

/** The language's own translator over one key (dictionary, then patterns or templates). */
function lookupInLanguage(key: string, language: TranslatedLanguage): Lookup | null {
  const table = TABLES[language];
  const word = table.dictionary[key];
  if (word !== undefined) return { rule: 'dictionary', text: word };
  if (table.patterns) {
    for (const rule of table.patterns) {
      const m = rule.pattern.exec(key);
      if (m) return { rule: `pattern ${rule.pattern.source}`, text: rule.render(m.slice(1), (s) => translateText(s, language)) };
    }
    return null;
  }
  const live = CAMERA_LIVE.exec(key);
  const liveTemplate = table.templates?.['Camera live{resolution}{cadence}'];
  if (live && liveTemplate !== undefined) {
    return { rule: 'camera live', text: liveTemplate.replace('{resolution}', '').replace('{cadence}', '') + live[1] + live[2] };
  }
  for (const template of compiledTemplates(language)) {
    const m = template.pattern.exec(key);
    if (m) return { rule: `template ${template.english}`, text: fillTemplate(table, language, template, m.slice(1)) };
  }
  return null;
}

/** The rule that answers one key in a language, or null when the key stays English. */
export function lookupText(key: string, language: TranslatedLanguage): Lookup | null {
  const column = LANGUAGE_COLUMNS[language];
  const row = CATALOGUE[key];
  if (row) return { rule: 'catalogue', text: row[column] };
  let m = SIZE_RULE.exec(key);
  if (m) return { rule: 'size word', text: `${SIZE_WORDS[m[1]][column]} ${m[2]}` };
  m = EXPORTED_RULE.exec(key);
  if (m) return { rule: 'exported', text: exportedSentence[language](m[1], m[2]) };
  m = DOWNLOADED_RULE.exec(key);
  if (m) return { rule: 'downloaded', text: downloadedSentence[language](m[1]) };
  m = COLOUR_RULE.exec(key);
  if (m) {
    const part = CATALOGUE[m[1]]?.[column] ?? lookupInLanguage(m[1], language)?.text ?? m[1];
    return { rule: 'colour', text: `${part} ${m[2]}` };
  }
  return lookupInLanguage(key, language);
}

/** Whether a text holds words (not only digits, units, signs and colour codes). */
export function holdsWords(text: string): boolean {
  const rest = text
    .replace(/#[0-9a-f]{6}\b/gi, '')
    .replace(/\d+(?:[.,]\d+)*\s*(?:fps|ms|px|s|m|x|°|%)?(?![\p{L}])/gu, '');
  return /\p{L}/u.test(rest);
}

/** Texts with words that no rule answered since the page started (for what the check cannot see). */
export const untranslatedTexts = new Map<string, Set<TranslatedLanguage>>();

function noteUntranslated(key: string, language: TranslatedLanguage): void {
  if (!holdsWords(key) || TABLES[language].sameAsEnglish.includes(key)) return;
  let set = untranslatedTexts.get(key);
  if (!set) untranslatedTexts.set(key, (set = new Set()));
  set.add(language);
}

/** The displayed form of one English text. */
export function translateText(text: string, language: LanguageId = 'en'): string {
  if (language === 'en' || !text || !/\S/.test(text)) return text;
  const lead = /^\s*/.exec(text)![0];
  const trail = /\s*$/.exec(text)![0];
  const key = text.slice(lead.length, text.length - trail.length).replace(/\s+/g, ' ');
  const found = lookupText(key, language);
  if (!found) noteUntranslated(key, language);
  return lead + (found ? found.text : key) + trail;
}

/**
 * Marks an interface text in code. Components write English; only the window translator translates,
 * so a language switch never translates a translation.
 */
export const t = (text: string): string => text;

// ---------------------------------------------------------------------------------------------
// The translator over the window

export const TRANSLATED_ATTRIBUTES = ['aria-label', 'placeholder', 'title'] as const;
const SKIPPED_TAGS = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'CODE', 'PRE', 'NOSCRIPT']);
export const SKIP_ATTRIBUTE = 'data-no-translate';

interface Memory {
  source: string;
  written: string;
}

export interface Translator {
  setLanguage(id: LanguageId): void;
  disconnect(): void;
  readonly language: LanguageId;
}

export interface TranslatorOptions {
  /** Stores the chosen id; failures are ignored. */
  store?: (id: LanguageId) => void;
}

/** Whether a node lies where nothing is translated (scripts, code, text boxes, marked elements). */
function isSkipped(node: Node): boolean {
  for (let el: Element | null = node.nodeType === 1 ? (node as Element) : node.parentElement; el; el = el.parentElement) {
    if (SKIPPED_TAGS.has(el.tagName.toUpperCase())) return true;
    if (el.hasAttribute(SKIP_ATTRIBUTE)) return true;
    if ((el as HTMLElement).isContentEditable || el.getAttribute('contenteditable') === 'true' || el.getAttribute('contenteditable') === '') return true;
  }
  return false;
}

export function attachTranslator(root: Element, language: LanguageId, options: TranslatorOptions = {}): Translator {
  let current = language;
  const texts = new WeakMap<Text, Memory>();
  const attributes = new WeakMap<Element, Map<string, Memory>>();
  const doc = root.ownerDocument;

  const translateNode = (node: Text) => {
    if (isSkipped(node)) return;
    const now = node.data;
    let memory = texts.get(node);
    if (!memory || now !== memory.written) {
      memory = { source: now, written: now };
      texts.set(node, memory);
    }
    const next = translateText(memory.source, current);
    if (next !== now) node.data = next;
    memory.written = next;
  };

  const translateAttribute = (el: Element, name: string) => {
    const now = el.getAttribute(name);
    let map = attributes.get(el);
    if (now === null) {
      map?.delete(name);
      return;
    }
    if (isSkipped(el)) return;
    if (!map) attributes.set(el, (map = new Map()));
    let memory = map.get(name);
    if (!memory || now !== memory.written) {
      memory = { source: now, written: now };
      map.set(name, memory);
    }
    const next = translateText(memory.source, current);
    if (next !== now) el.setAttribute(name, next);
    memory.written = next;
  };

  const translateElement = (el: Element) => {
    for (const name of TRANSLATED_ATTRIBUTES) if (el.hasAttribute(name)) translateAttribute(el, name);
  };

  const walk = (start: Node) => {
    if (start.nodeType === 3) return translateNode(start as Text);
    if (start.nodeType !== 1) return;
    const el = start as Element;
    if (isSkipped(el)) return;
    translateElement(el);
    const walker = doc.createTreeWalker(el, 0x1 | 0x4, {
      acceptNode: (n) =>
        n.nodeType === 1 && (SKIPPED_TAGS.has((n as Element).tagName.toUpperCase()) || (n as Element).hasAttribute(SKIP_ATTRIBUTE) || (n as HTMLElement).isContentEditable)
          ? 2 // reject the whole subtree
          : 1,
    });
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.nodeType === 3) translateNode(n as Text);
      else translateElement(n as Element);
    }
  };

  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'characterData') translateNode(r.target as Text);
      else if (r.type === 'attributes') translateAttribute(r.target as Element, r.attributeName!);
      else for (const n of r.addedNodes) if (n.isConnected) walk(n);
    }
  });

  const apply = () => {
    doc.documentElement.lang = current;
    walk(root);
  };

  apply();
  observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: [...TRANSLATED_ATTRIBUTES] });

  return {
    get language() {
      return current;
    },
    setLanguage(id: LanguageId) {
      current = id;
      try {
        options.store?.(id);
      } catch {
        // the choice still applies for this session
      }
      apply();
      // the writes just made are the translator's own
      observer.takeRecords();
    },
    disconnect() {
      observer.disconnect();
    },
  };
}
