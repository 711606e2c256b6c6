// The background and cover controls: the "Background" column (colour swatches and "Custom"), the
// "Virtual Background" panel (off, import, name and save, the gallery) and the "Cover Image" panel
// (import, remove, name and save, the gallery). Both galleries sit on library shelves.
import { memo, useEffect, useMemo, useRef, useSyncExternalStore, type CSSProperties } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import { CardMenu } from '../../library/ui/CardMenu';
import { Shelf } from '../../library/ui/Shelf';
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

/** A gallery card: the media itself as its picture (a video muted and inline), the name and the "•••" menu. */
const GalleryCard = memo(function GalleryCard({ controller, kind, item, active, busy }: { controller: Controller; kind: GalleryKind; item: GalleryItem; active: boolean; busy: boolean }) {
  const url = useObjectUrl(item.blob);
  const cardRef = useRef<HTMLDivElement>(null);
  const video = isVideoSource(item.fileName, item.fileType);
  const name = item.name;
  const actions = () => backgroundActionsOf(controller);
  const use = () => void controller.runAction(() => (kind === 'background' ? actions()?.useBackground(item) : actions()?.useCover(item)));
  return (
    <div className={`library-card gallery-card${active ? ' active' : ''}`} role="listitem" ref={cardRef} aria-current={active || undefined} data-item-id={item.id}>
      <button type="button" className="library-card-picture" title={t(`Use ${name}`)} aria-label={t(`Use ${name}`)} disabled={busy} onClick={use}>
        {url && video ? <video src={url} muted playsInline preload="metadata" /> : url ? <img src={url} alt="" draggable={false} /> : <span className="library-card-placeholder">{t('Media')}</span>}
      </button>
      <div className="library-card-footer">
        <span className="library-card-name" title={item.name} data-no-translate="">
          {item.name}
        </span>
        <CardMenu
          name={name}
          cardRef={cardRef}
          itemId={item.id}
          duplicate={(copy) => void controller.runAction(() => actions()?.duplicate(kind, item, copy))}
          remove={item.bundled ? undefined : () => void controller.runAction(() => actions()?.remove(kind, item.id))}
        />
      </div>
    </div>
  );
});

/** A gallery on its shelf (scope `backgrounds` or `covers`): search, folder chips and the cards. */
function Gallery({ controller, kind }: { controller: Controller; kind: GalleryKind }) {
  const s = useAppState(controller);
  const items = (kind === 'background' ? s.backgrounds : s.covers) as unknown as GalleryItem[];
  const activeId = kind === 'background' ? s.activeBackgroundId : s.activeCoverId;
  return (
    <Shelf scope={kind === 'background' ? 'backgrounds' : 'covers'} items={items}>
      {(shown) => (
        <div className="library-grid gallery-grid" role="list" aria-label={t(kind === 'background' ? 'Background gallery' : 'Cover image gallery')}>
          {shown.map((item) => (
            <GalleryCard key={item.id} controller={controller} kind={kind} item={item} active={item.id === activeId} busy={s.busy} />
          ))}
        </div>
      )}
    </Shelf>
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
