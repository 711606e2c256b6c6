import { useEffect, useRef, useState } from 'react';
import type { Controller } from '../controller';
import { LANGUAGES, t } from '../i18n';
import { PANEL_CATALOGUE } from '../panels';
import type { MovementMode } from '../../stage/records';
import { useAppState } from './useAppState';
import { Icon } from './icons';
import { Switch } from './Switch';

const MODES: { id: MovementMode; label: string; title?: string }[] = [
  { id: 'static', label: t('Static') },
  { id: 'free', label: t('Free') },
  { id: 'stretchy', label: t('Stretchy'), title: t('The body follows you with a delay, the head stretches and zooms') },
];

function cameraCaption(s: { trackerLoading: boolean; cameraLive: boolean }): string {
  if (s.trackerLoading) return t('Loading…');
  return t(s.cameraLive ? 'Stop camera' : 'Start camera');
}

export function TopBar({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const [logoFailed, setLogoFailed] = useState(false);
  const menusRef = useRef<HTMLDivElement>(null);
  const current = LANGUAGES.find((l) => l.id === s.language);

  // A pointer press outside both menus closes them.
  useEffect(() => {
    if (!s.panelsMenuOpen && !s.languageMenuOpen) return;
    const onDown = (e: PointerEvent) => {
      if (menusRef.current && !menusRef.current.contains(e.target as Node)) {
        controller.update({ panelsMenuOpen: false, languageMenuOpen: false });
      }
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') controller.update({ panelsMenuOpen: false, languageMenuOpen: false });
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [controller, s.panelsMenuOpen, s.languageMenuOpen]);

  return (
    <header className="topbar">
      <div className="brand-area">
        {logoFailed ? (
          <span className="brand-wordmark" role="img" aria-label="Wobblet">
            Wobblet
          </span>
        ) : (
          <img src="/brand/wobblet-logo-long.png" alt="Wobblet" className="brand-logo" onError={() => setLogoFailed(true)} />
        )}
      </div>

      <div className="topbar-menus" ref={menusRef}>
        <div className="menu-anchor">
          <button
            type="button"
            className="menu-button language-button"
            title={t('Language')}
            aria-label={t('Language')}
            aria-haspopup="menu"
            aria-expanded={s.languageMenuOpen}
            onClick={() => controller.update({ languageMenuOpen: !s.languageMenuOpen, panelsMenuOpen: false })}
          >
            <span aria-hidden="true">{current?.flag ?? '🌐'}</span> <span className="caret" aria-hidden="true" />
          </button>
          {s.languageMenuOpen && (
            <div className="menu" role="menu" aria-label={t('Language')}>
              {LANGUAGES.map((l) => (
                <button
                  key={l.id}
                  type="button"
                  role="menuitemradio"
                  aria-checked={l.id === s.language}
                  className="menu-item"
                  onClick={() => {
                    controller.setLanguage(l.id);
                    controller.update({ languageMenuOpen: false });
                  }}
                >
                  <span className="menu-check">{l.id === s.language ? '✓' : ''}</span>
                  <span aria-hidden="true">{l.flag}</span>
                  <span data-no-translate="">{l.label}</span>
                </button>
              ))}
            </div>
          )}
        </div>

        <div className="menu-anchor">
          <button
            type="button"
            className="menu-button"
            aria-haspopup="menu"
            aria-expanded={s.panelsMenuOpen}
            onClick={() => controller.update({ panelsMenuOpen: !s.panelsMenuOpen, languageMenuOpen: false })}
          >
            {t('Panels')} <span className="caret" aria-hidden="true" />
          </button>
          {s.panelsMenuOpen && (
            <div className="menu panels-menu" role="menu" aria-label={t('Panels')}>
              {(['left', 'right'] as const).map((side) => (
                <div role="group" key={side} aria-label={t(side === 'left' ? 'Left panels' : 'Right panels')}>
                  <div className="menu-group-label">{t(side === 'left' ? 'Left panels' : 'Right panels')}</div>
                  {PANEL_CATALOGUE.filter((p) => s.panelLayout[p.id].side === side).map((p) => {
                    const placement = s.panelLayout[p.id];
                    return (
                      <button
                        key={p.id}
                        type="button"
                        role="menuitemcheckbox"
                        aria-checked={placement.visible}
                        className="menu-item"
                        onClick={() => controller.togglePanel(p.id)}
                      >
                        <span className="menu-check">{placement.visible ? '✓' : ''}</span>
                        <span>{t(p.title)}</span>
                        {placement.visible && placement.floating && <span className="menu-note">{t('Floating')}</span>}
                      </button>
                    );
                  })}
                </div>
              ))}
            </div>
          )}
        </div>
      </div>

      <div className="topbar-group">
        <span className="topbar-label">{t('Character')}</span>
        <div className="segmented" role="group" aria-label={t('Character movement mode')}>
          {MODES.map((m) => (
            <button
              key={m.id}
              type="button"
              className={s.movementMode === m.id ? 'active' : ''}
              aria-pressed={s.movementMode === m.id}
              title={m.title ? t(m.title) : undefined}
              onClick={() => controller.setMovementMode(m.id)}
            >
              {t(m.label)}
            </button>
          ))}
        </div>
      </div>

      <div className="topbar-group">
        <span className="topbar-label">{t('Full screen')}</span>
        <Switch
          checked={s.sidePanelsShown}
          label={t(s.sidePanelsShown ? 'Hide both side panels' : 'Show both side panels')}
          onToggle={() => controller.setSidePanelsShown(!s.sidePanelsShown)}
        />
      </div>

      <output className="status-message" role="status" aria-live="polite" title={t(s.statusMessage)}>
        {t(s.statusMessage)}
      </output>

      <div className="top-actions">
        <div className="record-control">
          <small>{t('Record a video with audio')}</small>
          <button type="button" className="record-button" disabled={s.busy || s.recorderState !== 'idle'} onClick={() => controller.recordButton()}>
            <Icon name="record" /> {t('Record')}
          </button>
        </div>
        <button
          type="button"
          className={`camera-button${s.cameraLive ? ' live' : ''}`}
          disabled={s.trackerLoading || s.cameraStarting}
          onClick={() => controller.cameraButton()}
        >
          <Icon name="camera" /> {t(cameraCaption(s))}
        </button>
      </div>
    </header>
  );
}
