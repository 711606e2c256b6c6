// Dragging a panel by its header: out of a sidebar to float, between sidebars, or back in.
import { useSyncExternalStore } from 'react';
import type { Controller } from '../controller';
import { clampFloatingPoint, type PanelId, type PanelSide } from '../panels';

export const DRAG_THRESHOLD = 5;

/** Where the dragged panel would land: the sidebar and the panel the placeholder stands before. */
export interface DropView {
  id: PanelId;
  side: PanelSide;
  beforeId: PanelId | null;
  order: number;
}

let dropView: DropView | null = null;
const listeners = new Set<() => void>();
function setDropView(next: DropView | null) {
  if (next?.side === dropView?.side && next?.beforeId === dropView?.beforeId && next?.order === dropView?.order) return;
  dropView = next;
  for (const l of listeners) l();
}

/** How long the placeholder takes to fold away when the pointer leaves every sidebar. */
export const PLACEHOLDER_CLOSE_MS = 170;
let closingView: DropView | null = null;
let closingTimer: ReturnType<typeof setTimeout> | null = null;
function closePlaceholder(view: DropView) {
  if (closingTimer) clearTimeout(closingTimer);
  closingView = view;
  for (const l of listeners) l();
  closingTimer = setTimeout(() => {
    closingTimer = null;
    closingView = null;
    for (const l of listeners) l();
  }, PLACEHOLDER_CLOSE_MS);
}

/** The placeholder that is folding away, if any. */
export function useClosingDropView(): DropView | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => closingView,
    () => null,
  );
}

export function useDropView(): DropView | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => dropView,
    () => null,
  );
}

/**
 * The drop position in one sidebar: among its docked panels other than the dragged one, sorted by
 * their top edge, the first whose middle lies below the pointer comes after the placeholder; the
 * order is halfway between the neighbours (−100 for none before, the before-order + 200 for none
 * after).
 */
export function dropOrder(
  panels: { id: PanelId; top: number; bottom: number; order: number }[],
  pointerY: number,
): { beforeId: PanelId | null; order: number } {
  const sorted = [...panels].sort((a, b) => a.top - b.top);
  const afterIndex = sorted.findIndex((p) => (p.top + p.bottom) / 2 > pointerY);
  const after = afterIndex < 0 ? null : sorted[afterIndex];
  const before = afterIndex < 0 ? sorted[sorted.length - 1] ?? null : sorted[afterIndex - 1] ?? null;
  const beforeOrder = before ? before.order : -100;
  const afterOrder = after ? after.order : beforeOrder + 200;
  return { beforeId: after ? after.id : null, order: (beforeOrder + afterOrder) / 2 };
}

function sidebarAt(x: number, y: number): HTMLElement | null {
  for (const el of document.elementsFromPoint(x, y)) {
    const bar = (el as HTMLElement).closest?.('.sidebar') as HTMLElement | null;
    if (bar) return bar;
  }
  return null;
}

function dropIn(controller: Controller, id: PanelId, bar: HTMLElement, pointerY: number): DropView {
  const side = bar.dataset.dock === 'right' ? 'right' : 'left';
  const layout = controller.getState().panelLayout;
  const panels = [...bar.querySelectorAll<HTMLElement>('.panel[data-panel-id]')]
    .map((el) => ({ el, id: el.dataset.panelId as PanelId }))
    .filter((p) => p.id !== id && layout[p.id])
    .map(({ el, id: pid }) => {
      const r = el.getBoundingClientRect();
      return { id: pid, top: r.top, bottom: r.bottom, order: layout[pid].order };
    });
  return { id, side, ...dropOrder(panels, pointerY) };
}

/** Starts tracking a press on a panel header; a drag begins once the pointer moves 5 px. */
export function startPanelDrag(controller: Controller, id: PanelId, down: PointerEvent, header: HTMLElement): void {
  const placement = controller.getState().panelLayout[id];
  const rect = header.getBoundingClientRect();
  const start = placement.floating && !placement.centered ? { x: placement.x, y: placement.y } : { x: rect.left, y: rect.top };
  const origin = { x: down.clientX, y: down.clientY };
  let dragging = false;
  let activeBar: HTMLElement | null = null;

  const setActiveBar = (bar: HTMLElement | null) => {
    if (bar === activeBar) return;
    activeBar?.classList.remove('panel-dock-active');
    bar?.classList.add('panel-dock-active');
    activeBar = bar;
  };

  const move = (e: PointerEvent) => {
    const dx = e.clientX - origin.x;
    const dy = e.clientY - origin.y;
    if (!dragging) {
      if (Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
      dragging = true;
      document.body.classList.add('panel-is-dragging');
      for (const bar of document.querySelectorAll('.sidebar')) bar.classList.add('panel-dock-target');
    }
    const { x, y } = clampFloatingPoint(start.x + dx, start.y + dy, window.innerWidth, window.innerHeight);
    controller.changePlacement(id, { floating: true, centered: false, x, y });
    const bar = sidebarAt(e.clientX, e.clientY);
    setActiveBar(bar);
    // Leaving every sidebar folds the placeholder away instead of dropping it at once.
    if (!bar && dropView) closePlaceholder(dropView);
    setDropView(bar ? dropIn(controller, id, bar, e.clientY) : null);
  };

  const finish = (e: PointerEvent, cancelled: boolean) => {
    window.removeEventListener('pointermove', move, true);
    window.removeEventListener('pointerup', up, true);
    window.removeEventListener('pointercancel', cancel, true);
    if (!dragging) return;
    document.body.classList.remove('panel-is-dragging');
    for (const bar of document.querySelectorAll('.sidebar')) bar.classList.remove('panel-dock-target');
    setActiveBar(null);
    const view = dropView;
    setDropView(null);
    // The click that follows a drag does not fold the panel.
    const swallow = (c: MouseEvent) => {
      c.stopPropagation();
      c.preventDefault();
    };
    window.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener('click', swallow, true), 0);
    if (!cancelled && view && sidebarAt(e.clientX, e.clientY)) {
      controller.changePlacement(id, { floating: false, centered: false, side: view.side, order: view.order });
    }
  };
  const up = (e: PointerEvent) => finish(e, false);
  const cancel = (e: PointerEvent) => finish(e, true);
  window.addEventListener('pointermove', move, true);
  window.addEventListener('pointerup', up, true);
  window.addEventListener('pointercancel', cancel, true);
}
