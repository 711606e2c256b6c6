// Interface languages. Every text is written in English and translated at display time; until the
// translation tables exist every language shows the English text.
import type { LanguageId } from './state';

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

/** The displayed form of one English text. */
export function translateText(text: string, _language: LanguageId = 'en'): string {
  return text;
}

/** Shorthand for components: `t("Ready")`. */
export const t = (text: string): string => translateText(text);
