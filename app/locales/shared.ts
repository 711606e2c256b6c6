// Tables shared by all five languages: the catalogue (columns in LANGUAGE_COLUMNS order), the
// size words and the sentences for exported and downloaded files.
import type { TranslatedLanguage } from '../i18n';

export type Columns = readonly [it: string, es: string, zhHant: string, ja: string, ptBR: string];

export const LANGUAGE_COLUMNS: Readonly<Record<TranslatedLanguage, number>> = { it: 0, es: 1, 'zh-Hant': 2, ja: 3, 'pt-BR': 4 };

/** English text → its five translations. Rows come with the parts and options that show them. */
export const CATALOGUE: Readonly<Record<string, Columns>> = {};

export const SIZE_WORDS: Readonly<Record<string, Columns>> = {
  Chubby: ['Paffuto', 'Rechoncho', '圓胖', 'ぽっちゃり', 'Gordinho'],
  Higher: ['Più in alto', 'Más alto', '較高', '高め', 'Mais alto'],
  Lower: ['Più in basso', 'Más bajo', '較低', '低め', 'Mais baixo'],
  Slim: ['Snello', 'Delgado', '纖細', 'スリム', 'Magro'],
  Taller: ['Più alto', 'Más alto', '較高大', '背高め', 'Mais alto'],
};

export const exportedSentence: Readonly<Record<TranslatedLanguage, (name: string, folder: string) => string>> = {
  es: (name, folder) => `“${name}” exportado a ${folder}`,
  it: (name, folder) => `“${name}” esportato in ${folder}`,
  'zh-Hant': (name, folder) => `已將「${name}」匯出至 ${folder}`,
  ja: (name, folder) => `「${name}」を ${folder} に書き出しました`,
  'pt-BR': (name, folder) => `“${name}” exportado para ${folder}`,
};

export const downloadedSentence: Readonly<Record<TranslatedLanguage, (name: string) => string>> = {
  es: (name) => `“${name}” descargado`,
  it: (name) => `“${name}” scaricato`,
  'zh-Hant': (name) => `已下載「${name}」`,
  ja: (name) => `「${name}」をダウンロードしました`,
  'pt-BR': (name) => `“${name}” baixado`,
};
