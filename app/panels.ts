// The panel catalogue and the placement records of the docked side panels.
import { t } from './i18n';
import { SETTINGS_KEYS, type Settings } from './settings';

export type PanelId =
  | 'character-library'
  | 'rig-skeleton'
  | 'accessories'
  | 'head-hair'
  | 'face-pieces'
  | 'transform'
  | 'lighting'
  | 'inset-edge'
  | 'background-camera'
  | 'camera-control'
  | 'scene-library'
  | 'virtual-background'
  | 'cover-image';

export type PanelSide = 'left' | 'right';
export type PanelTheme =
  | 'character'
  | 'rig'
  | 'accessories'
  | 'camera'
  | 'transform'
  | 'lighting'
  | 'edge'
  | 'face'
  | 'library'
  | 'background'
  | 'cover';

export interface PanelInfo {
  id: PanelId;
  title: string;
  side: PanelSide;
  openAtStart: boolean;
  icon: string;
  theme: PanelTheme;
}

export const PANEL_CATALOGUE: readonly PanelInfo[] = [
  { id: 'character-library', title: t('Character Library'), side: 'left', openAtStart: true, icon: 'character', theme: 'character' },
  { id: 'rig-skeleton', title: t('Rig & skeleton'), side: 'left', openAtStart: false, icon: 'rig', theme: 'rig' },
  { id: 'accessories', title: t('Accessories'), side: 'left', openAtStart: false, icon: 'accessories', theme: 'accessories' },
  { id: 'head-hair', title: t('Head-Hair'), side: 'left', openAtStart: true, icon: 'hair', theme: 'accessories' },
  { id: 'face-pieces', title: t('Face pieces'), side: 'left', openAtStart: true, icon: 'face', theme: 'camera' },
  { id: 'transform', title: t('Transform'), side: 'left', openAtStart: true, icon: 'transform', theme: 'transform' },
  { id: 'lighting', title: t('Lighting'), side: 'left', openAtStart: false, icon: 'lighting', theme: 'lighting' },
  { id: 'inset-edge', title: t('Inset edge'), side: 'left', openAtStart: false, icon: 'edge', theme: 'edge' },
  { id: 'background-camera', title: t('Background & Camera'), side: 'right', openAtStart: true, icon: 'camera', theme: 'face' },
  { id: 'camera-control', title: t('Camera Control'), side: 'right', openAtStart: true, icon: 'camera', theme: 'camera' },
  { id: 'scene-library', title: t('Scene Library'), side: 'right', openAtStart: true, icon: 'library', theme: 'library' },
  { id: 'virtual-background', title: t('Virtual Background'), side: 'right', openAtStart: false, icon: 'background', theme: 'background' },
  { id: 'cover-image', title: t('Cover Image'), side: 'right', openAtStart: false, icon: 'cover', theme: 'cover' },
];

export const THEME_COLORS: Record<PanelTheme, string> = {
  character: '#e9563e',
  cover: '#e9563e',
  edge: '#e9563e',
  accessories: '#c63a71',
  face: '#ef7839',
  lighting: '#ef7839',
  camera: '#ef7839',
  library: '#951b81',
  transform: '#951b81',
  background: '#951b81',
  rig: '#521044',
};

export interface PanelPlacement {
  visible: boolean;
  floating: boolean;
  centered: boolean;
  side: PanelSide;
  order: number;
  x: number;
  y: number;
}

export type PanelLayout = Record<PanelId, PanelPlacement>;

export function defaultLayout(windowWidth = 1280): PanelLayout {
  const layout = {} as PanelLayout;
  for (const side of ['left', 'right'] as const) {
    PANEL_CATALOGUE.filter((p) => p.side === side).forEach((p, index) => {
      const k = index + 1;
      layout[p.id] = {
        visible: true,
        floating: false,
        centered: false,
        side,
        order: 100 * index,
        x: side === 'left' ? 28 : Math.max(28, windowWidth - 380),
        y: 76 + 28 * (k % 5),
      };
    });
  }
  return layout;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Where a floating panel may stand in a window of this size (as a drag keeps it). */
export function clampFloatingPoint(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: Math.min(Math.max(8, width - 300), Math.max(8, x)), y: Math.min(Math.max(64, height - 80), Math.max(64, y)) };
}

/** The layout with every floating, not centred panel moved into the window; the same object when none moved. */
export function fitFloatingPanels(layout: PanelLayout, width: number, height: number): PanelLayout {
  let next = layout;
  for (const p of PANEL_CATALOGUE) {
    const pl = layout[p.id];
    if (!pl.floating || pl.centered) continue;
    const at = clampFloatingPoint(pl.x, pl.y, width, height);
    if (at.x !== pl.x || at.y !== pl.y) {
      if (next === layout) next = { ...layout };
      next[p.id] = { ...pl, ...at };
    }
  }
  return next;
}

/**
 * Reads the stored layout (v2, else v1), member by member over the defaults, renumbered; with the
 * window's height, floating panels are moved into the window (a layout saved on a larger screen).
 */
export function loadLayout(settings: Settings, windowWidth = 1280, windowHeight?: number): PanelLayout {
  const layout = defaultLayout(windowWidth);
  let stored = settings.readJson(SETTINGS_KEYS.panelLayout);
  if (settings.read(SETTINGS_KEYS.panelLayout) === null) stored = settings.readJson(SETTINGS_KEYS.panelLayoutV1);
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    for (const p of PANEL_CATALOGUE) {
      const r = (stored as Record<string, unknown>)[p.id];
      if (!r || typeof r !== 'object') continue;
      const rec = r as Record<string, unknown>;
      const d = layout[p.id];
      layout[p.id] = {
        visible: rec.visible !== false,
        floating: rec.floating === true,
        centered: rec.centered === true,
        side: rec.side === 'left' || rec.side === 'right' ? rec.side : p.side,
        order: finite(rec.order) ? rec.order : d.order,
        x: finite(rec.x) ? rec.x : d.x,
        y: finite(rec.y) ? rec.y : d.y,
      };
    }
  }
  const renumbered = renumberLayout(layout);
  return windowHeight === undefined ? renumbered : fitFloatingPanels(renumbered, windowWidth, windowHeight);
}

/** Each side's docked panels sorted by order (near-equal orders keep catalogue order), 0, 100, …. */
export function renumberLayout(layout: PanelLayout): PanelLayout {
  const next = { ...layout };
  for (const side of ['left', 'right'] as const) {
    const docked = PANEL_CATALOGUE.map((p, index) => ({ id: p.id, index })).filter(
      ({ id }) => next[id].side === side && !next[id].floating,
    );
    docked.sort((a, b) => {
      const d = next[a.id].order - next[b.id].order;
      return Math.abs(d) <= 0.0001 ? a.index - b.index : d;
    });
    docked.forEach(({ id }, i) => {
      next[id] = { ...next[id], order: 100 * i };
    });
  }
  return next;
}

export function saveLayout(settings: Settings, layout: PanelLayout): void {
  settings.writeJson(SETTINGS_KEYS.panelLayout, layout);
}

export function panelInfo(id: PanelId): PanelInfo {
  return PANEL_CATALOGUE.find((p) => p.id === id)!;
}

/**
 * Docks a panel at a dropped position: the other visible docked panels of that side, in
 * catalogue order sorted by order, get the panel inserted before the first one with a greater
 * order; that list is renumbered 0, 100, …; hidden panels keep their numbers.
 */
export function dropPanel(layout: PanelLayout, id: PanelId, patch: Partial<PanelPlacement> & { side: PanelSide; order: number }): PanelLayout {
  const next: PanelLayout = { ...layout, [id]: { ...layout[id], ...patch, floating: false } };
  const others = PANEL_CATALOGUE.map((p) => p.id)
    .filter((other) => other !== id && next[other].side === patch.side && !next[other].floating && next[other].visible)
    .sort((a, b) => next[a].order - next[b].order);
  const at = others.findIndex((other) => next[other].order > patch.order);
  const ordered = at < 0 ? [...others, id] : [...others.slice(0, at), id, ...others.slice(at)];
  ordered.forEach((panel, i) => {
    next[panel] = { ...next[panel], order: 100 * i };
  });
  return next;
}
