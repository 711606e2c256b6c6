// Docked panels glide to their new places after a placement change; newly shown or docked ones
// fade and unfold. Skipped when the user prefers reduced motion.
const EASING = 'cubic-bezier(0.2, 0.8, 0.2, 1)';
let remembered: Map<string, DOMRect> | null = null;

function dockedPanels(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('.sidebar .panel[data-panel-id]')];
}

/** Remembers where every docked panel is, before a change that can move them. */
export function rememberPanelRects(): void {
  if (typeof document === 'undefined') return;
  remembered = new Map(dockedPanels().map((el) => [el.dataset.panelId!, el.getBoundingClientRect()]));
}

/** Animates the docked panels from their remembered places (after the window has updated). */
export function animatePanels(): void {
  const before = remembered;
  remembered = null;
  if (!before || typeof window === 'undefined') return;
  if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
  for (const el of dockedPanels()) {
    if (typeof el.animate !== 'function') continue;
    for (const a of el.getAnimations?.() ?? []) a.cancel();
    const old = before.get(el.dataset.panelId!);
    if (!old) {
      el.animate(
        [
          { opacity: 0.58, transform: 'translateY(-10px) scaleY(0.94)', transformOrigin: 'top center' },
          { opacity: 1, transform: 'none', transformOrigin: 'top center' },
        ],
        { duration: 220, easing: EASING },
      );
      continue;
    }
    const now = el.getBoundingClientRect();
    const dx = old.left - now.left;
    const dy = old.top - now.top;
    if (Math.abs(dx) >= 0.5 || Math.abs(dy) >= 0.5) {
      el.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], { duration: 240, easing: EASING });
    }
  }
}
