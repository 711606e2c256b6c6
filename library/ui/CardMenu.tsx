// The options button of a library card: its "•••" menu and the small "Duplicate as" / "Rename" form.
import { useEffect, useRef, useState, type FormEvent, type RefObject } from 'react';
import { t } from '../../app/i18n';
import { useFolderChoice } from './Shelf';
import './library.css';

/** The entries a card offers; an entry without its handler is left out of the menu. */
export interface CardMenuActions {
  /** "Edit in builder" (user characters made with the builder). */
  editInBuilder?(): void;
  duplicate?(name: string): void;
  /** "Duplicate" without the name form (the copy is named later). */
  duplicateNow?(): void;
  rename?(name: string): void;
  remove?(): void;
}

type Popup = { kind: 'menu' | 'folders' | 'duplicate' | 'rename'; left: number; top: number } | null;

/** The card's "•••" menu; with `itemId` on a shelf it also offers the folder choice. */
export function CardMenu({ name, cardRef, editInBuilder, duplicate, duplicateNow, rename, remove, itemId }: { name: string; cardRef: RefObject<HTMLElement | null>; itemId?: string } & CardMenuActions) {
  const [popup, setPopup] = useState<Popup>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const shelf = useFolderChoice();
  const folderChoice = shelf && itemId !== undefined ? shelf : null;

  useEffect(() => {
    if (popup?.kind !== 'menu' && popup?.kind !== 'folders') return;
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
  /** Places the name form beside the card: to its right when it fits in the window, else to its left. */
  const openForm = (kind: 'duplicate' | 'rename') => {
    const r = cardRef.current?.getBoundingClientRect();
    if (!r) return;
    const right = r.right + 7;
    setPopup({
      kind,
      left: right + 180 <= window.innerWidth - 8 ? right : Math.max(8, r.left - 187),
      top: Math.min(window.innerHeight - 100, Math.max(8, r.top - 12)),
    });
  };
  const entry = (label: string, choose: () => void) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        setPopup(null);
        choose();
      }}
    >
      {label}
    </button>
  );

  return (
    <>
      <button type="button" className="library-card-options" aria-label={t(`Options for ${name}`)} title={t(`Options for ${name}`)} onClick={(e) => openMenu(e.currentTarget)}>
        •••
      </button>
      {popup?.kind === 'menu' && (
        <div className="library-menu" role="menu" ref={menuRef} style={{ left: popup.left, top: popup.top }}>
          {editInBuilder && entry(t('Edit in builder'), editInBuilder)}
          {duplicate && entry(t('Duplicate'), () => openForm('duplicate'))}
          {!duplicate && duplicateNow && entry(t('Duplicate'), duplicateNow)}
          {rename && entry(t('Rename'), () => openForm('rename'))}
          {folderChoice && (
            <button type="button" role="menuitem" aria-haspopup="menu" aria-label={t(`Move ${name} to folder`)} onClick={() => setPopup({ ...popup, kind: 'folders' })}>
              {t('Move to folder')}
            </button>
          )}
          {remove && entry(t('Delete item'), remove)}
        </div>
      )}
      {popup?.kind === 'folders' && folderChoice && itemId !== undefined && (
        <div className="library-menu" role="menu" aria-label={t(`Move ${name} to folder`)} ref={menuRef} style={{ left: popup.left, top: popup.top }}>
          {[{ id: null as string | null, name: t('Unsorted'), own: false }, ...folderChoice.folders.map((f) => ({ id: f.id as string | null, name: f.name, own: true }))].map((f) => {
            const current = folderChoice.current(itemId) === f.id;
            return (
              <button
                key={f.id ?? ''}
                type="button"
                role="menuitemradio"
                aria-checked={current}
                onClick={() => {
                  setPopup(null);
                  folderChoice.move(itemId, f.id);
                }}
              >
                <span aria-hidden="true">{current ? '✓ ' : ''}</span>
                <span data-no-translate={f.own ? '' : undefined}>{f.name}</span>
              </button>
            );
          })}
        </div>
      )}
      {popup?.kind === 'duplicate' && duplicate && (
        <NameForm
          left={popup.left}
          top={popup.top}
          label={t('Duplicate as')}
          submitLabel={t('Save copy')}
          initial={`${name} copy`}
          onCancel={() => setPopup(null)}
          onSave={(copy) => {
            setPopup(null);
            duplicate(copy);
          }}
        />
      )}
      {popup?.kind === 'rename' && rename && (
        <NameForm
          left={popup.left}
          top={popup.top}
          label={t('Rename')}
          submitLabel={t('Save')}
          initial={name}
          onCancel={() => setPopup(null)}
          onSave={(next) => {
            setPopup(null);
            if (next !== name) rename(next);
          }}
        />
      )}
    </>
  );
}

function NameForm(props: { left: number; top: number; label: string; submitLabel: string; initial: string; onCancel(): void; onSave(name: string): void }) {
  const { left, top, label, submitLabel, initial, onCancel, onSave } = props;
  const [name, setName] = useState(initial);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (trimmed) onSave(trimmed);
  };
  return (
    <form className="library-name-form" style={{ left, top }} onSubmit={submit}>
      <label className="field">
        {label}
        <input type="text" value={name} autoFocus onChange={(e) => setName(e.currentTarget.value)} />
      </label>
      <div className="library-form-buttons">
        <button type="button" onClick={onCancel}>
          {t('Cancel')}
        </button>
        <button type="submit" className="primary-action">
          {submitLabel}
        </button>
      </div>
    </form>
  );
}
