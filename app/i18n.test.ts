// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { attachTranslator, compiledTemplates, detectLanguage, lookupText, translateText, untranslatedTexts } from './i18n';
import type { LanguageId } from './state';
import { Controller } from './controller';

describe('detectLanguage', () => {
  it.each([
    [null, 'zh-HK', 'zh-Hant'],
    [null, 'zh-TW', 'zh-Hant'],
    [null, 'zh-Hant-TW', 'zh-Hant'],
    [null, 'zh-CN', 'en'],
    [null, 'zh', 'en'],
    [null, 'pt-PT', 'en'],
    [null, 'pt-BR', 'pt-BR'],
    [null, 'es-MX', 'es'],
    [null, 'it-CH', 'it'],
    [null, 'ja', 'ja'],
    [null, undefined, 'en'],
    ['ja', 'es-ES', 'ja'],
    ['klingon', 'it-IT', 'it'],
  ])('stored %s, system %s → %s', (stored, system, expected) => {
    expect(detectLanguage(stored, system)).toBe(expected);
  });
});

describe('translateText', () => {
  it.each<[string, LanguageId, string]>([
    ['Panels', 'en', 'Panels'],
    ['  Panels ', 'es', '  Paneles '],
    ['\tHead   turn\n', 'it', '\tRotazione testa\n'],
    ['   ', 'ja', '   '],
    ['Camera live · 1280×720 @ 30 fps', 'ja', 'カメラ稼働中 · 1280×720 @ 30 fps'],
    ['Camera live @ 30 fps', 'zh-Hant', '攝影機運作中 @ 30 fps'],
    ['Camera live · 640×480', 'pt-BR', 'Câmera ao vivo · 640×480'],
    ['Camera live · 1280×720 @ 30 fps', 'it', 'Fotocamera attiva · 1280×720 @ 30 fps'],
    ['Save scene & continue', 'pt-BR', 'Salvar a cena e continuar'],
    ['Save character & continue', 'pt-BR', 'Salvar o personagem e continuar'],
    ['Save character & continue', 'ja', 'キャラクターを保存して続行'],
    ['Save scene & continue', 'es', 'Guardar la escena y continuar'],
    ['Loading Bear.glb…', 'it', 'Caricamento di Bear.glb…'],
    ['Loading Bear.glb…', 'ja', '「Bear.glb」を読み込み中…'],
    ['Camera: Camera stopped', 'it', 'Fotocamera: Fotocamera fermata'],
    ['Camera: Camera stopped', 'ja', 'カメラ：カメラを停止しました'],
    ['Camera: Camera worker unavailable', 'ja', 'カメラ：カメラのワーカーを使えません'],
    ['Camera: Camera worker did not respond', 'es', 'Cámara: El proceso de la cámara no respondió'],
    ['Could not load this GLB/GLTF file · This glTF file is incomplete or damaged.', 'zh-Hant', '無法載入此 GLB/GLTF 檔案 · 此 glTF 檔案不完整或已損毀。'],
    ['Could not load this GLB/GLTF file · This file uses EXT_meshopt_compression, a compressed format that is not supported.', 'it', 'Impossibile caricare questo file GLB/GLTF · Questo file usa EXT_meshopt_compression, un formato compresso non supportato.'],
    ['Could not load bundled asset /library/a.glb (network error)', 'pt-BR', 'Não foi possível carregar o recurso incluído /library/a.glb (erro de rede)'],
    ['Could not load bundled asset /library/a.glb (404)', 'ja', '内蔵アセット「/library/a.glb」を読み込めませんでした（404）'],
    ['Could not load bundled asset /library/a.glb (Failed to fetch)', 'es', 'No se pudo cargar el recurso integrado /library/a.glb (Failed to fetch)'],
    ['Light 2 on · Top left', 'zh-Hant', '燈光 2 已開啟 · 左上'],
    ['Light 2 on · Top left', 'es', 'Luz 2 encendida · Arriba a la izquierda'],
    ['Light 3 · bottom right', 'ja', 'ライト 3 · 右下'],
    ['Light  1   on', 'pt-BR', 'Luz 1 ligada'],
    ['Added Bear.glb · 3 animation loops playing', 'pt-BR', 'Bear.glb adicionado · 3 animações em loop'],
    ['Added Bear.glb · 1 animation loop playing', 'ja', '「Bear.glb」を追加しました · 1 個のアニメーションをループ再生中'],
    ['Drag Lighting to the left or right panel', 'ja', '「ライティング」を左右のパネルへドラッグ'],
    ['Slim 40%', 'es', 'Delgado 40%'],
    ['Lower 5%', 'ja', '低め 5%'],
    ['Exported “Bear” to Documents/Wobblet', 'it', '“Bear” esportato in Documents/Wobblet'],
    ['Downloaded “Bear.webm”', 'zh-Hant', '已下載「Bear.webm」'],
    ['Top left #A0b1C2', 'it', 'In alto a sinistra #A0b1C2'],
    ['Somebody’s own words', 'es', 'Somebody’s own words'],
    ['Somebody’s  own words', 'es', 'Somebody’s own words'],
  ])('%j in %s → %j', (text, language, expected) => {
    expect(translateText(text, language)).toBe(expected);
  });

  it('says which rule answered, and tries longer templates first', () => {
    expect(lookupText('Panels', 'ja')).toEqual({ rule: 'dictionary', text: 'パネル' });
    expect(lookupText('Light 2 on · Top left', 'pt-BR')?.rule).toBe('template Light {n} on · {anchor.label}');
    expect(lookupText('Slim 10%', 'it')?.rule).toBe('size word');
    expect(lookupText('Not a text of the window', 'ja')).toBeNull();
    const literalLengths = compiledTemplates('ja').map((c) => c.english.replace(/\{[^}]+\}/g, '').length);
    expect(literalLengths).toEqual([...literalLengths].sort((a, b) => b - a));
    expect(compiledTemplates('ja')).toBe(compiledTemplates('ja'));
  });

  it('keeps texts with words that no rule answered, and none made of digits and units', () => {
    untranslatedTexts.clear();
    translateText('Nobody wrote this down', 'ja');
    translateText('1/30 s', 'ja');
    translateText('42%', 'es');
    translateText('1.00 m', 'es');
    translateText('Wobblet', 'es');
    expect([...untranslatedTexts.keys()]).toEqual(['Nobody wrote this down']);
  });
});

describe('attachTranslator', () => {
  const html = `
    <header><button title="Language" aria-label="Language">🇬🇧</button><button> Panels </button>
      <span data-no-translate="">Save</span><output title="Camera stopped">Camera stopped</output></header>
    <label><span>Scene name</span><input placeholder="Camera source" value="Cancel"></label>
    <textarea>Cancel</textarea><pre>Cancel</pre><code>Close</code><div contenteditable="true">Close</div>
    <p>Global light</p>`;
  let detach: (() => void) | null = null;
  afterEach(() => {
    detach?.();
    detach = null;
    document.body.innerHTML = '';
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('translates texts and the three attributes, skips user data, and comes back to the same English', async () => {
    document.body.innerHTML = html;
    const english = document.body.innerHTML;
    const translator = attachTranslator(document.body, 'it');
    detach = () => translator.disconnect();
    expect(document.documentElement.lang).toBe('it');
    const button = document.querySelectorAll('header button')[1];
    expect(button.textContent).toBe(' Pannelli ');
    expect(document.querySelector('header button')!.getAttribute('aria-label')).toBe('Lingua');
    expect(document.querySelector('input')!.getAttribute('placeholder')).toBe('Sorgente fotocamera');
    expect(document.querySelector('input')!.value).toBe('Cancel');
    expect(document.querySelector('[data-no-translate]')!.textContent).toBe('Save');
    for (const sel of ['textarea', 'pre', 'code', '[contenteditable]']) expect(document.querySelector(sel)!.textContent, sel).toMatch(/^(Cancel|Close)$/);

    translator.setLanguage('es');
    expect(button.textContent).toBe(' Paneles ');
    expect(document.querySelector('p')!.textContent).toBe('Luz global');
    expect(document.querySelector('output')!.getAttribute('title')).toBe('Cámara detenida');

    // The interface replaces a text and adds nodes: both are translated from their new English.
    document.querySelector('output')!.firstChild!.nodeValue = 'Camera disconnected during startup';
    document.querySelector('output')!.setAttribute('title', 'Face tracker ready');
    const added = document.createElement('div');
    added.innerHTML = '<button title="Close panel">Record</button>';
    document.body.append(added);
    await settle();
    expect(document.querySelector('output')!.textContent).toBe('La cámara se desconectó al iniciar');
    expect(document.querySelector('output')!.getAttribute('title')).toBe('Seguimiento facial listo');
    expect(added.innerHTML).toBe('<button title="Cerrar panel">Grabar</button>');

    for (const id of ['zh-Hant', 'ja', 'pt-BR', 'en'] as const) translator.setLanguage(id);
    await settle();
    added.remove();
    document.querySelector('output')!.firstChild!.nodeValue = 'Camera stopped';
    document.querySelector('output')!.setAttribute('title', 'Camera stopped');
    await settle();
    expect(document.body.innerHTML).toBe(english);
    expect(document.documentElement.lang).toBe('en');
  });

  it('goes quiet once a switch has settled', async () => {
    document.body.innerHTML = html;
    const translator = attachTranslator(document.body, 'ja');
    detach = () => translator.disconnect();
    translator.setLanguage('pt-BR');
    document.querySelector('p')!.textContent = 'Global light off';
    await settle();
    expect(document.querySelector('p')!.textContent).toBe('Luz global desligada');
    let records = 0;
    const watch = new MutationObserver((r) => (records += r.length));
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    await settle();
    await settle();
    watch.disconnect();
    expect(records).toBe(0);
  });
});

describe('the controller and the window translator', () => {
  it('attaches one translator at the first language change, switches it live and remembers the choice', async () => {
    document.body.innerHTML = '<button title="Close panel">Panels</button>';
    const stored = new Map<string, string>([['wobblet.interface-language', 'it']]);
    const controller = new Controller({
      store: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) },
      createStage: () => {
        throw new Error('no stage here');
      },
      logger: { warn: () => undefined, error: () => undefined },
    });
    expect(controller.getState().language).toBe('it');
    controller.setLanguage(controller.getState().language);
    const button = document.querySelector('button')!;
    expect([button.textContent, button.title]).toEqual(['Pannelli', 'Chiudi pannello']);
    controller.setLanguage('ja');
    controller.setLanguage('zh-Hant');
    expect([button.textContent, button.title, document.documentElement.lang]).toEqual(['面板', '關閉面板', 'zh-Hant']);
    expect(stored.get('wobblet.interface-language')).toBe('zh-Hant');
    // one translator: a text the interface writes later is translated once, from English
    button.textContent = 'Record';
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(button.textContent).toBe('錄影');
    controller.setLanguage('en');
    expect([button.textContent, button.title]).toEqual(['Record', 'Close panel']);
    controller.dispose();
    document.body.innerHTML = '';
  });
});
