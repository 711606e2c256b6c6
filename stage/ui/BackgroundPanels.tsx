// The background and cover controls: the "Background" column (colour swatches and "Custom"), the
// "Virtual Background" panel (off, import, name and save, the gallery) and the "Cover Image" panel
// (import, remove, name and save, the gallery).
import { useEffect, useMemo, useState, useSyncExternalStore, type CSSProperties } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import { CameraColumn } from '../../tracking/ui/CameraPanel';
import {
  BACKGROUND_IMPORT_ACCEPT,
  BACKGROUND_PRESETS,
  BACKGROUND_SWATCHES,
  COVER_IMPORT_ACCEPT,
  backgroundActionsOf,
  type GalleryItem,
  type GalleryKind,
} from '../backgroundActions';
import { isVideoSource } from '../mediaLoading';
import './backgrounds.css';

const useAppState = (c: Controller) => useSyncExternalStore(c.subscribe, c.getState, c.getState);

/** A temporary address for a file while the component shows it. */
function useObjectUrl(blob: Blob | null): string | null {
  const url = useMemo(() => (blob ? URL.createObjectURL(blob) : null), [blob]);
  useEffect(() => () => {
    if (url) URL.revokeObjectURL(url);
  }, [url]);
  return url;
}

export function BackgroundColumn({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const actions = backgroundActionsOf(controller);
  const current = s.backgroundColor.toLowerCase();
  return (
    <div className="background-column">
      <div className="control-row">
        <strong>{t('Background')}</strong>
      </div>
      <div className="background-swatches" role="group" aria-label={t('Background colour')}>
        {BACKGROUND_SWATCHES.map((sw) => (
          <button
            key={sw.color}
            type="button"
            className={`background-swatch${current === sw.color ? ' active' : ''}`}
            aria-pressed={current === sw.color}
            style={{ '--swatch': sw.color } as CSSProperties}
            onClick={() => actions?.chooseColor(sw.color)}
          >
            {t(sw.label)}
          </button>
        ))}
        <label className="background-swatch custom">
          {t('Custom')}
          <input
            type="color"
            aria-label={t('Custom')}
            value={/^#[0-9a-f]{6}$/i.test(current) ? current : '#2f0934'}
            onChange={(e) => actions?.chooseColor(e.currentTarget.value)}
          />
        </label>
      </div>
    </div>
  );
}

/** "Background & Camera": the background colours beside the camera preview. */
export function BackgroundCameraPanel({ controller }: { controller: Controller }) {
  return (
    <div className="background-camera-panel">
      <BackgroundColumn controller={controller} />
      <CameraColumn controller={controller} />
    </div>
  );
}

function GalleryCard({ controller, kind, item, active }: { controller: Controller; kind: GalleryKind; item: GalleryItem; active: boolean }) {
  const s = useAppState(controller);
  const actions = backgroundActionsOf(controller);
  const url = useObjectUrl(item.blob);
  const [menu, setMenu] = useState(false);
  const [copyName, setCopyName] = useState<string | null>(null);
  const video = isVideoSource(item.fileName, item.fileType);
  const name = item.name;
  const use = () =>
    void controller.runAction(() => (kind === 'background' ? actions?.useBackground(item) : actions?.useCover(item)));
  return (
    <div className={`gallery-card${active ? ' active' : ''}`} data-item-id={item.id}>
      <button type="button" className="gallery-picture" title={t(`Use ${name}`)} aria-label={t(`Use ${name}`)} disabled={s.busy} onClick={use}>
        {url && video ? <video src={url} muted playsInline preload="metadata" /> : url ? <img src={url} alt="" /> : <span>{t('Media')}</span>}
      </button>
      <span className="gallery-name" title={item.name} data-no-translate="">
        {item.name}
      </span>
      <button
        type="button"
        className="gallery-options"
        title={t(`Options for ${name}`)}
        aria-label={t(`Options for ${name}`)}
        onClick={() => setMenu(!menu)}
      >
        •••
      </button>
      {menu && (
        <div className="gallery-menu" role="menu">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(false);
              setCopyName(`${item.name} copy`);
            }}
          >
            {t('Duplicate')}
          </button>
          {!item.bundled && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenu(false);
                void controller.runAction(() => actions?.remove(kind, item.id));
              }}
            >
              {t('Delete item')}
            </button>
          )}
        </div>
      )}
      {copyName !== null && (
        <form
          className="gallery-copy-form"
          onSubmit={(e) => {
            e.preventDefault();
            const name = copyName.trim();
            if (!name) return;
            setCopyName(null);
            void controller.runAction(() => actions?.duplicate(kind, item, name));
          }}
        >
          <label>
            {t('Duplicate as')}
            <input type="text" value={copyName} autoFocus onChange={(e) => setCopyName(e.currentTarget.value)} />
          </label>
          <div className="gallery-copy-actions">
            <button type="button" onClick={() => setCopyName(null)}>
              {t('Cancel')}
            </button>
            <button type="submit" className="primary">
              {t('Save copy')}
            </button>
          </div>
        </form>
      )}
    </div>
  );
}

function Gallery({ controller, kind }: { controller: Controller; kind: GalleryKind }) {
  const s = useAppState(controller);
  const items = (kind === 'background' ? s.backgrounds : s.covers) as unknown as GalleryItem[];
  const activeId = kind === 'background' ? s.activeBackgroundId : s.activeCoverId;
  return (
    <div className="gallery-grid" role="list" aria-label={t(kind === 'background' ? 'Background gallery' : 'Cover image gallery')}>
      {items.map((item) => (
        <GalleryCard key={item.id} controller={controller} kind={kind} item={item} active={item.id === activeId} />
      ))}
    </div>
  );
}

function ImportField({ label, accept, disabled, onFile }: { label: string; accept: string; disabled: boolean; onFile(file: File): void }) {
  return (
    <label className={`file-button${disabled ? ' disabled' : ''}`}>
      {label}
      <input
        type="file"
        accept={accept}
        disabled={disabled}
        aria-label={label}
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          e.currentTarget.value = '';
          if (file) onFile(file);
        }}
      />
    </label>
  );
}

function NameAndSave(props: { label: string; value: string; update: boolean; disabled: boolean; onChange(v: string): void; onSave(): void }) {
  return (
    <form
      className="control-row gallery-save"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSave();
      }}
    >
      <input type="text" aria-label={props.label} placeholder={props.label} value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)} />
      <button type="submit" disabled={props.disabled}>
        {t(props.update ? 'Update' : 'Save')}
      </button>
    </form>
  );
}

const isUserItem = (items: unknown[], id: string | null) =>
  id !== null && (items as GalleryItem[]).some((i) => i.id === id && !i.bundled);

export function VirtualBackgroundPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const actions = backgroundActionsOf(controller);
  return (
    <div className="virtual-background-panel">
      <div className="control-row">
        <button type="button" className={s.virtualBackground === 'none' ? 'active' : ''} onClick={() => actions?.backgroundOff()}>
          {t('Off')}
        </button>
        <ImportField
          label={t('Import picture or video')}
          accept={BACKGROUND_IMPORT_ACCEPT}
          disabled={s.busy}
          onFile={(file) => void controller.runAction(() => actions?.importBackground(file))}
        />
      </div>
      <NameAndSave
        label={t('Background name')}
        value={s.backgroundNameField}
        update={isUserItem(s.backgrounds, s.activeBackgroundId)}
        disabled={s.busy}
        onChange={(v) => controller.update({ backgroundNameField: v })}
        onSave={() => void controller.runAction(() => actions?.saveBackground())}
      />
      <Gallery controller={controller} kind="background" />
    </div>
  );
}

export function CoverImagePanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const actions = backgroundActionsOf(controller);
  return (
    <div className="cover-image-panel">
      <div className="control-row">
        <ImportField
          label={t('Import cover image')}
          accept={COVER_IMPORT_ACCEPT}
          disabled={s.busy}
          onFile={(file) => void controller.runAction(() => actions?.importCover(file))}
        />
        <button type="button" disabled={!s.coverVisible} onClick={() => actions?.hideCover()}>
          {t('Remove')}
        </button>
      </div>
      <NameAndSave
        label={t('Cover image name')}
        value={s.coverNameField}
        update={isUserItem(s.covers, s.activeCoverId)}
        disabled={s.busy}
        onChange={(v) => controller.update({ coverNameField: v })}
        onSave={() => void controller.runAction(() => actions?.saveCover())}
      />
      <Gallery controller={controller} kind="cover" />
    </div>
  );
}

/**
 * The workspace's backdrop while the side panels are hidden: the background colour and, for a
 * picture background, the picture centred at full height and repeated sideways.
 */
export function useWindowBackdrop(controller: Controller): CSSProperties | undefined {
  const s = useAppState(controller);
  const picture = !s.sidePanelsShown && s.virtualBackground === 'media' && s.backgroundMediaType.startsWith('image/');
  const fileUrl = useObjectUrl(picture ? s.backgroundMediaFile : null);
  if (s.sidePanelsShown) return undefined;
  const preset = s.backgroundPresetId ? BACKGROUND_PRESETS[s.backgroundPresetId]?.address : undefined;
  const address = picture ? (fileUrl ?? preset ?? null) : null;
  return {
    backgroundColor: s.backgroundColor,
    ...(address
      ? { backgroundImage: `url("${address}")`, backgroundSize: 'auto 100%', backgroundPosition: 'center', backgroundRepeat: 'repeat-x' }
      : {}),
  };
}
