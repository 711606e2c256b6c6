// A shelf: a library list with a search field, a row of folder chips and the owner's grid of cards.
// The cards' menus get the folder choice from the shelf they sit on.
import { createContext, useCallback, useContext, useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore, type FocusEvent, type ReactNode } from 'react';
import { t } from '../../app/i18n';
import { FOLDER_COLORS, FOLDER_NAME_MAX, FOLDERS_EVENT, UNSORTED, chipTextColor, folders, scopeLabel, type AssetFolder, type ShelfScope } from '../folders';
import './library.css';

/** What a card's menu offers to move its item between the shelf's folders. */
export interface FolderChoice {
  folders: AssetFolder[];
  /** The item's folder id, or null for "Unsorted". */
  current(itemId: string): string | null;
  move(itemId: string, folderId: string | null): void;
}

const ShelfFolders = createContext<FolderChoice | null>(null);

/** The folder choice of the shelf around a card, or null outside any shelf. */
export function useFolderChoice(): FolderChoice | null {
  return useContext(ShelfFolders);
}

// Every shelf re-reads the store when any of them (or anything else) changes it.
let version = 0;
const subscribe = (listener: () => void) => {
  const onChange = () => {
    version += 1;
    listener();
  };
  window.addEventListener(FOLDERS_EVENT, onChange);
  return () => window.removeEventListener(FOLDERS_EVENT, onChange);
};
const getVersion = () => version;

/** The folders and assignments, read afresh whenever the store changes. */
function useFolderStore() {
  const v = useSyncExternalStore(subscribe, getVersion, getVersion);
  return useMemo(() => folders().readFolders(), [v]);
}

export interface ShelfItem {
  id: string;
  name: string;
}

/** Cards a windowed shelf mounts at first, and adds each time the end of its grid nears the visible part. */
export const SHELF_PAGE = 48;
/**
 * How far below the visible part of the scroller the end of a windowed grid starts mounting more:
 * about two sidebar heights, so that a quick hand on Tab or the wheel does not reach the end first.
 */
const MORE_MARGIN_PX = 1500;

/** Focus on one of this many last focusable controls of a windowed shelf mounts its next page. */
const FOCUS_AHEAD = 24;

/** The nearest ancestor that scrolls vertically, or null for the window. */
function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

/**
 * The end of a windowed grid: calls `onNear` once it lies within MORE_MARGIN_PX of the visible
 * part of its scroller (at once where nothing can tell). The owner remounts it (a new key) after
 * each step, so that a grid still short of the visible part keeps growing.
 */
function MoreCards({ onNear }: { onNear(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const near = useRef(onNear);
  near.current = onNear;
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (typeof IntersectionObserver !== 'function') {
      near.current();
      return;
    }
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && near.current(), {
      root: scrollParent(el),
      rootMargin: `${MORE_MARGIN_PX}px 0px`,
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return <div ref={ref} className="shelf-more" aria-hidden="true" />;
}

export function Shelf<T extends ShelfItem>(props: {
  scope: ShelfScope;
  label?: string;
  items: readonly T[];
  /** Draws the items that pass the folder and the search (the grid of cards). */
  children(items: T[]): ReactNode;
  /** Shown instead of the grid when the list has no items at all. */
  empty?: ReactNode;
  /**
   * Mount the first SHELF_PAGE cards and more as the grid's end scrolls near (for one flat grid;
   * a shelf that groups its cards draws them all).
   */
  windowed?: boolean;
}) {
  const { scope: shelf, items, children, empty, windowed = false } = props;
  // The scope's name as the texts show it.
  const scope = props.label ?? scopeLabel(shelf);
  const store = useFolderStore();
  const scopeFolders = store.folders[shelf] ?? [];
  const [search, setSearch] = useState('');
  // The selection lives in the short-lived store; the shelf asks again whenever the folders change.
  const [selectedState, setSelectedState] = useState(() => folders().selectedFolder(shelf));
  useEffect(() => setSelectedState(folders().selectedFolder(shelf)), [store, shelf]);
  const selected = selectedState;
  const select = useCallback(
    (id: string) => {
      folders().selectFolder(shelf, id);
      setSelectedState(folders().selectedFolder(shelf));
    },
    [shelf],
  );
  const [popover, setPopover] = useState<{ folder: AssetFolder; left: number; top: number } | null>(null);

  // The field shows each keystroke at once; the cards follow as soon as the page is free.
  const needle = useDeferredValue(search.trim().toLowerCase());
  const lowerNames = useMemo(() => items.map((item) => item.name.toLowerCase()), [items]);
  const shown = useMemo(() => {
    const ids = new Set((store.folders[shelf] ?? []).map((f) => f.id));
    const inFolder = (id: string) => {
      const f = store.assignments[`${shelf}:${id}`];
      return (f !== undefined && ids.has(f) ? f : UNSORTED) === selected;
    };
    return items.filter((item, i) => inFolder(item.id) && (!needle || lowerNames[i].includes(needle)));
  }, [items, lowerNames, store, shelf, selected, needle]);

  // A windowed grid starts again from its first page for every search and folder.
  const windowKey = `${selected}\u0000${needle}`;
  const [page, setPage] = useState({ key: windowKey, limit: SHELF_PAGE });
  const limit = !windowed ? Infinity : page.key === windowKey ? page.limit : SHELF_PAGE;
  const mounted = useMemo(() => (shown.length > limit ? shown.slice(0, limit) : shown), [shown, limit]);
  const more = useCallback(() => setPage((p) => ({ key: windowKey, limit: (p.key === windowKey ? p.limit : SHELF_PAGE) + SHELF_PAGE })), [windowKey]);
  // The keyboard never walks off the mounted cards: focus among the last ones mounts the next
  // page at once, before the next key (the scroller alone could lag behind a quick hand).
  const onFocusWithin = (e: FocusEvent<HTMLDivElement>) => {
    if (mounted.length >= shown.length) return;
    const stops = e.currentTarget.querySelectorAll('button, a[href], input, select, textarea, [tabindex]');
    if (Array.prototype.indexOf.call(stops, e.target) >= stops.length - FOCUS_AHEAD) more();
  };
  // The owner's grid is drawn again only when the cards in it change, not for each keystroke.
  const grid = useMemo(() => children(mounted), [children, mounted]);

  // One choice per store version, so the cards' menus do not all redraw on every keystroke.
  const choice = useMemo<FolderChoice>(() => {
    const list = store.folders[shelf] ?? [];
    const ids = new Set(list.map((f) => f.id));
    return {
      folders: list,
      current: (id) => {
        const f = store.assignments[`${shelf}:${id}`];
        return f !== undefined && ids.has(f) ? f : null;
      },
      move: (itemId, folderId) => void folders().moveToFolder(shelf, itemId, folderId),
    };
  }, [store, shelf]);

  const openPopover = (folder: AssetFolder, button: HTMLElement) => {
    const r = button.getBoundingClientRect();
    setPopover({
      folder,
      left: Math.max(8, Math.min(r.left, window.innerWidth - 206)),
      top: Math.max(8, Math.min(r.bottom + 3, window.innerHeight - 160)),
    });
  };
  const popoverFolder = popover ? scopeFolders.find((f) => f.id === popover.folder.id) : undefined;

  return (
    <ShelfFolders.Provider value={choice}>
      <div className="shelf" data-scope={shelf} onFocus={windowed ? onFocusWithin : undefined}>
        <div className="shelf-toolbar">
          <input type="search" className="shelf-search" placeholder={t('Find items')} aria-label={t(`Search ${scope}`)} value={search} onChange={(e) => setSearch(e.currentTarget.value)} />
        </div>
        <div className="shelf-chips" role="group" aria-label={t(`${scope} folders`)}>
          <button type="button" className={`shelf-chip unsorted${selected === UNSORTED ? ' selected' : ''}`} aria-pressed={selected === UNSORTED} onClick={() => select(UNSORTED)}>
            {t('Unsorted')}
          </button>
          {scopeFolders.map((folder) => {
            const name = folder.name;
            return (
              <span key={folder.id} className={`shelf-chip-group${selected === folder.id ? ' selected' : ''}`} style={{ background: folder.color, color: chipTextColor(folder.color) }}>
                {/* A folder's name is the user's own (or the built-in library's): never translated. */}
                <button type="button" className="shelf-chip" data-no-translate="" data-folder-id={folder.id} title={folder.name} aria-pressed={selected === folder.id} onClick={() => select(folder.id)}>
                  {folder.name}
                </button>
                <button type="button" className="shelf-chip-edit" aria-label={t(`Edit ${name}`)} title={t(`Edit ${name}`)} onClick={(e) => openPopover(folder, e.currentTarget)}>
                  •••
                </button>
              </span>
            );
          })}
        </div>
        {items.length === 0 ? empty ?? null : shown.length === 0 ? <p className="panel-empty shelf-empty">{t('No matching items here.')}</p> : grid}
        {mounted.length < shown.length && <MoreCards key={mounted.length} onNear={more} />}
        {popover && popoverFolder && <FolderPopover scope={shelf} folder={popoverFolder} left={popover.left} top={popover.top} onClose={() => setPopover(null)} onDeleted={() => select(UNSORTED)} />}
      </div>
    </ShelfFolders.Provider>
  );
}

function FolderPopover({ scope, folder, left, top, onClose, onDeleted }: { scope: ShelfScope; folder: AssetFolder; left: number; top: number; onClose(): void; onDeleted(): void }) {
  const [draft, setDraft] = useState(folder.name);
  const name = folder.name;
  return (
    <div className="shelf-popover" role="dialog" aria-label={t(`Edit ${name}`)} style={{ left, top }}>
      <div className="shelf-popover-head">
        <strong>{t('Folder Name')}</strong>
        <button type="button" aria-label={t('Close folder options')} onClick={onClose}>
          ×
        </button>
      </div>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          folders().renameFolder(scope, folder.id, draft);
          onClose();
        }}
      >
        <input type="text" aria-label={t('Folder name')} maxLength={FOLDER_NAME_MAX} value={draft} onChange={(e) => setDraft(e.currentTarget.value)} />
        <button type="submit">{t('Rename')}</button>
      </form>
      <div className="shelf-swatches" role="group" aria-label={t('Folder colour')}>
        {FOLDER_COLORS.map((colour) => (
          <button
            key={colour}
            type="button"
            className="shelf-swatch"
            style={{ background: colour }}
            title={t(`Use ${colour} colour`)}
            aria-label={t(`Set folder colour ${colour}`)}
            aria-pressed={folder.color.toLowerCase() === colour}
            onClick={() => folders().recolorFolder(scope, folder.id, colour)}
          />
        ))}
      </div>
      <button
        type="button"
        className="shelf-delete-folder"
        onClick={() => {
          folders().deleteFolder(scope, folder.id);
          onDeleted();
          onClose();
        }}
      >
        {t('Delete folder · keep items')}
      </button>
    </div>
  );
}
