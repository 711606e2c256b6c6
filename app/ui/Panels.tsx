import { Fragment, useRef, useState, type CSSProperties } from 'react';
import type { Controller } from '../controller';
import { t } from '../i18n';
import { PANEL_CATALOGUE, THEME_COLORS, type PanelInfo, type PanelSide } from '../panels';
import { panelContents, panelTitleDetail, panelTitleSuffix } from '../panelRegistry';
import { useAppState } from './useAppState';
import { Icon } from './icons';
import { startPanelDrag, useClosingDropView, useDropView } from './panelDrag';

export function Panel({ controller, info, title }: { controller: Controller; info: PanelInfo; title?: string }) {
  const s = useAppState(controller);
  const placement = s.panelLayout[info.id];
  const [open, setOpen] = useState(info.openAtStart || placement.floating);
  const headerRef = useRef<HTMLElement>(null);
  if (!placement.visible) return null;
  const Content = panelContents[info.id];
  const shown = title ?? info.title;
  const panelTitle = info.title;
  const detail = panelTitleDetail[info.id]?.(s) ?? null;
  const style = { '--panel-accent': THEME_COLORS[info.theme] } as CSSProperties;
  return (
    <section
      className={`panel panel-${info.id}${open ? ' open' : ' folded'}${placement.floating ? ' floating' : ''}`}
      data-panel-id={info.id}
      style={style}
      aria-label={t(shown)}
    >
      <header
        className="panel-header"
        ref={headerRef}
        title={t(`Drag ${panelTitle} to the left or right panel`)}
        onPointerDown={(e) => {
          if (e.button !== 0 || (e.target as HTMLElement).closest('.panel-close') || !headerRef.current) return;
          startPanelDrag(controller, info.id, e.nativeEvent, headerRef.current);
        }}
      >
        <button type="button" className="panel-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          <Icon name={info.icon} className="panel-icon" />
          <span className="panel-title">
            {t(shown)}
            {title === undefined && detail && (
              <span className="panel-title-detail" data-no-translate={detail.translated ? undefined : ''}>
                {' · '}
                {detail.translated ? t(detail.text) : detail.text}
              </span>
            )}
          </span>
          {title === undefined && panelTitleSuffix[info.id]?.(s) && (
            <span className="panel-title-count" data-no-translate="">
              {panelTitleSuffix[info.id]?.(s)}
            </span>
          )}
          <span className="panel-marker" aria-hidden="true">
            {open ? '▾' : '▸'}
          </span>
        </button>
        <button
          type="button"
          className="panel-close"
          title={t('Close panel')}
          aria-label={t(`Close ${panelTitle}`)}
          onClick={() => controller.changePlacement(info.id, { visible: false })}
        >
          <Icon name="close" />
        </button>
      </header>
      {open && (
        <div className="panel-body">
          {Content ? <Content controller={controller} /> : <p className="panel-empty">{t('Nothing here yet.')}</p>}
        </div>
      )}
    </section>
  );
}

export function Sidebar({ controller, side }: { controller: Controller; side: PanelSide }) {
  const s = useAppState(controller);
  const collapsed = side === 'left' ? s.leftCollapsed : s.rightCollapsed;
  const docked = PANEL_CATALOGUE.filter((p) => {
    const pl = s.panelLayout[p.id];
    return pl.side === side && !pl.floating;
  }).sort((a, b) => s.panelLayout[a.id].order - s.panelLayout[b.id].order);
  const label = t(
    side === 'left'
      ? collapsed
        ? 'Open left panel'
        : 'Collapse left panel'
      : collapsed
        ? 'Open right panel'
        : 'Collapse right panel',
  );
  const glyph = side === 'left' ? (collapsed ? '›' : '‹') : collapsed ? '‹' : '›';
  const drop = useDropView();
  const closing = useClosingDropView();
  const shownDrop = drop ?? closing;
  const placeholderHere = shownDrop && shownDrop.side === side ? shownDrop : null;
  const placeholder = <div className={`panel-drop-placeholder${drop ? '' : ' closing'}`} aria-hidden="true" />;
  return (
    <aside className={`sidebar ${side}-panel${collapsed ? ' collapsed' : ''}`} data-dock={side}>
      <button
        type="button"
        className="sidebar-toggle"
        aria-label={label}
        title={label}
        onClick={() => controller.update(side === 'left' ? { leftCollapsed: !collapsed } : { rightCollapsed: !collapsed })}
      >
        {glyph}
      </button>
      {!collapsed && (
        <div className="sidebar-scroll">
          {docked.map((p) => (
            <Fragment key={p.id}>
              {placeholderHere && placeholderHere.beforeId === p.id && placeholder}
              <Panel controller={controller} info={p} />
            </Fragment>
          ))}
          {placeholderHere && placeholderHere.beforeId === null && placeholder}
        </div>
      )}
    </aside>
  );
}

/** Floating panels above the window (hidden while the side panels are hidden). */
export function FloatingPanels({ controller, stageRect }: { controller: Controller; stageRect: DOMRect | null }) {
  const s = useAppState(controller);
  if (!s.sidePanelsShown) return null;
  const floating = PANEL_CATALOGUE.filter((p) => s.panelLayout[p.id].floating && s.panelLayout[p.id].visible);
  return (
    <>
      {floating.map((p) => {
        const pl = s.panelLayout[p.id];
        const cx = stageRect ? stageRect.left + stageRect.width / 2 : window.innerWidth / 2;
        const cy = stageRect ? stageRect.top + stageRect.height / 2 : 60 + (window.innerHeight - 60) / 2;
        const style: CSSProperties = pl.centered
          ? { left: cx, top: cy, transform: 'translate(-50%, -50%)' }
          : { left: pl.x, top: pl.y };
        return (
          <div key={p.id} className="floating-panel" style={style}>
            <Panel controller={controller} info={p} />
          </div>
        );
      })}
    </>
  );
}
