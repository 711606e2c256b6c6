// The Character Library panel: the import controls, the character name with "Save" / "Update",
// and the cards of every library character.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type FormEvent } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import { CharacterImportControls } from '../../character/ui/CharacterPanels';
import { characterRecords, deleteCharacter, duplicateCharacter, saveCurrentCharacter, useCharacter } from '../characterActions';
import type { CharacterRecord, DynamicElements } from '../records';
import './library.css';

function useAppState(controller: Controller) {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

/** An object address for a picture, released when it is no longer shown. */
function usePictureUrl(picture: Blob | undefined): string | null {
  const url = useMemo(() => (picture && typeof URL.createObjectURL === 'function' ? URL.createObjectURL(picture) : null), [picture]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return url;
}

/** The badge text of a model with dynamic elements, or null without them. */
export function dynamicElementsText(d: DynamicElements | undefined): string | null {
  if (!d) return null;
  const parts: string[] = [];
  const { boneCount, animationCount } = d;
  if (boneCount > 0) parts.push(t(`${boneCount} dynamic bones`));
  if (animationCount > 0) parts.push(t(`${animationCount} animation clips`));
  return parts.length ? parts.join(' · ') : null;
}

export function CharacterLibraryPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const characters = characterRecords(controller);
  const active = characters.find((c) => c.id === s.activeCharacterId);
  const updating = !!active && !active.bundled;
  return (
    <div className="character-panel character-library">
      <CharacterImportControls controller={controller} />
      <form
        className="library-name-row"
        onSubmit={(e) => {
          e.preventDefault();
          void controller.runAction(() => saveCurrentCharacter(controller));
        }}
      >
        <label className="field">
          {t('Character name')}
          <input type="text" value={s.characterName} onChange={(e) => controller.update({ characterName: e.currentTarget.value })} />
        </label>
        <button type="submit" className="primary-action" disabled={s.busy}>
          {updating ? t('Update') : t('Save')}
        </button>
      </form>
      {characters.length === 0 ? (
        <p className="panel-empty">{t('Import a character to add it here.')}</p>
      ) : (
        <div className="library-grid" role="list">
          {characters.map((entry) => (
            <CharacterCard key={entry.id} controller={controller} entry={entry} active={entry.id === s.activeCharacterId} />
          ))}
        </div>
      )}
    </div>
  );
}

type Popup = { kind: 'menu'; left: number; top: number } | { kind: 'duplicate'; left: number; top: number } | null;

function CharacterCard({ controller, entry, active }: { controller: Controller; entry: CharacterRecord; active: boolean }) {
  const picture = usePictureUrl(entry.thumbnailBlob);
  const name = entry.name;
  const badge = dynamicElementsText(entry.dynamicElements);
  const [popup, setPopup] = useState<Popup>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (popup?.kind !== 'menu') return;
    const onDown = (e: PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setPopup(null);
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [popup]);

  const openMenu = (button: HTMLElement) => {
    const r = button.getBoundingClientRect();
    setPopup({
      kind: 'menu',
      left: Math.max(8, Math.min(r.right - 185, window.innerWidth - 204)),
      top: Math.max(8, Math.min(r.bottom + 3, window.innerHeight - 180)),
    });
  };
  const openDuplicate = () => {
    const r = cardRef.current?.getBoundingClientRect();
    if (!r) return;
    const right = r.right + 7;
    setPopup({
      kind: 'duplicate',
      left: right + 180 <= window.innerWidth - 8 ? right : Math.max(8, r.left - 187),
      top: Math.min(window.innerHeight - 100, Math.max(8, r.top - 12)),
    });
  };

  return (
    <div className={`library-card${active ? ' active' : ''}`} role="listitem" ref={cardRef} aria-current={active || undefined}>
      <button type="button" className="library-card-picture" title={t(`Use ${name}`)} aria-label={t(`Use ${name}`)} onClick={() => controller.runGuarded(() => useCharacter(controller, entry))}>
        {picture ? <img src={picture} alt="" draggable={false} /> : <span className="library-card-placeholder">{t('3D')}</span>}
        {badge && (
          <span className="library-badge" aria-label={t(`Dynamic elements: ${badge}`)} title={t(`Dynamic elements · ${badge}`)}>
            {badge}
          </span>
        )}
      </button>
      <div className="library-card-footer">
        <span className="library-card-name" title={entry.name} data-no-translate="">
          {entry.name}
        </span>
        <button type="button" className="library-card-options" aria-label={t(`Options for ${name}`)} title={t(`Options for ${name}`)} onClick={(e) => openMenu(e.currentTarget)}>
          •••
        </button>
      </div>
      {popup?.kind === 'menu' && (
        <div className="library-menu" role="menu" ref={menuRef} style={{ left: popup.left, top: popup.top }}>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setPopup(null);
              openDuplicate();
            }}
          >
            {t('Duplicate')}
          </button>
          {!entry.bundled && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setPopup(null);
                void controller.runAction(() => deleteCharacter(controller, entry));
              }}
            >
              {t('Delete item')}
            </button>
          )}
        </div>
      )}
      {popup?.kind === 'duplicate' && (
        <DuplicateForm
          left={popup.left}
          top={popup.top}
          initial={`${entry.name} copy`}
          onCancel={() => setPopup(null)}
          onSave={(name) => {
            setPopup(null);
            void controller.runAction(() => duplicateCharacter(controller, entry, name));
          }}
        />
      )}
    </div>
  );
}

function DuplicateForm({ left, top, initial, onCancel, onSave }: { left: number; top: number; initial: string; onCancel(): void; onSave(name: string): void }) {
  const [name, setName] = useState(initial);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (trimmed) onSave(trimmed);
  };
  return (
    <form className="library-name-form" style={{ left, top }} onSubmit={submit}>
      <label className="field">
        {t('Duplicate as')}
        <input type="text" value={name} autoFocus onChange={(e) => setName(e.currentTarget.value)} />
      </label>
      <div className="library-form-buttons">
        <button type="button" onClick={onCancel}>
          {t('Cancel')}
        </button>
        <button type="submit" className="primary-action">
          {t('Save copy')}
        </button>
      </div>
    </form>
  );
}
