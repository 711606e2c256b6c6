// The controller's background and cover actions: colour swatches, "Off", using, importing,
// saving, duplicating and deleting gallery items, hiding the cover. Every change made here
// belongs to the scene. Gallery items live in the library's two galleries (built-in items from
// the manifest plus the user's own).
import type { Controller } from '../app/controller';
import { t } from '../app/i18n';
import type { LibraryListItem } from '../app/state';
import { namedPayloadFile, retypedPayload, sourceOf } from '../library/builtin';
import { copyFolderAssignment, fileIntoSelectedFolder } from '../library/folders';
import { newItemId, type GalleryItem } from '../library/records';
import { backgroundGallery, coverGallery, type Gallery } from '../library/store';
import type { StageOperations } from './operations';

export type { GalleryItem };

export type GalleryKind = 'background' | 'cover';

export type GalleryStores = Record<GalleryKind, Gallery>;

/** Filing of new and copied items into the folders of the gallery shelves (the page's folder store by default). */
export interface GalleryFiling {
  fileIntoSelectedFolder(scope: 'backgrounds' | 'covers', id: string): void;
  copyFolderAssignment(scope: 'backgrounds' | 'covers', sourceId: string, copyId: string): void;
}

export const BACKGROUND_SWATCHES = [
  { label: t('Green'), color: '#00ff00' },
  { label: t('Blue'), color: '#0066ff' },
] as const;

/** What the import fields accept. */
export const BACKGROUND_IMPORT_ACCEPT = '.png,.jpg,.jpeg,.webp,.mp4,.webm,.mov,image/png,image/jpeg,image/webp,video/mp4,video/webm,video/quicktime';
export const COVER_IMPORT_ACCEPT = '.png,.webp,.jpg,.jpeg,image/png,image/webp,image/jpeg';

/** Preset pictures that records may name. */
export const BACKGROUND_PRESETS: Record<string, { label: string; address: string; type: string }> = {
  japan: { label: 'Japan', address: '/backgrounds/Japan.png', type: 'image/png' },
  room: { label: 'Cozy Room', address: '/backgrounds/room.png', type: 'image/png' },
  terraform: { label: 'Terraform', address: '/backgrounds/terraform.png', type: 'image/png' },
};
export const COVER_PRESETS: Record<string, { label: string; address: string; type: string }> = {
  'japan-cart': { label: 'Japan Cart', address: '/covers/japan-cart.png', type: 'image/png' },
};

const withoutExtension = (name: string) => name.replace(/\.[^./\\]+$/, '');

/** The library's two galleries. */
export function libraryGalleries(): GalleryStores {
  return { background: backgroundGallery, cover: coverGallery };
}

/** The page's folder store: new items go into the shelf's selected folder, copies into their source's. */
const shelfFiling: GalleryFiling = {
  fileIntoSelectedFolder: (scope, id) => void fileIntoSelectedFolder(scope, id),
  copyFolderAssignment: (scope, sourceId, copyId) => void copyFolderAssignment(scope, sourceId, copyId),
};

const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class BackgroundActions {
  constructor(
    private readonly controller: Controller,
    private readonly stores: GalleryStores = libraryGalleries(),
    private readonly filing: GalleryFiling = shelfFiling,
    private readonly log: Pick<Console, 'warn'> = console,
  ) {}

  private get stage(): StageOperations | null {
    return this.controller.stage;
  }

  private items(kind: GalleryKind): GalleryItem[] {
    const s = this.controller.getState();
    return (kind === 'background' ? s.backgrounds : s.covers) as unknown as GalleryItem[];
  }

  // ---- lists ----------------------------------------------------------------------------------

  /** Reads one gallery again; on failure the list keeps its content and the status says so. */
  async reload(kind: GalleryKind): Promise<void> {
    try {
      const list = (await this.stores[kind].list()) as unknown as LibraryListItem[];
      this.controller.update(kind === 'background' ? { backgrounds: list } : { covers: list });
    } catch (error) {
      this.log.warn(`Could not read the ${kind} gallery.`, error);
      this.controller.setStatus(t(kind === 'background' ? 'Could not open the background gallery' : 'Could not open the cover image gallery'));
    }
  }

  // ---- background colour and mode -------------------------------------------------------------

  chooseColor(color: string): void {
    const stage = this.stage;
    if (!stage || !/^#[0-9a-f]{6}$/i.test(color)) return;
    this.controller.markSceneEdit();
    stage.recordUndoCheckpoint();
    stage.setBackgroundColor(color, false);
    stage.setVirtualBackground('none', false);
    stage.setRealTimeShadows(false, false);
    this.controller.update({ backgroundColor: color.toLowerCase(), virtualBackground: 'none', realTimeShadows: false });
  }

  backgroundOff(): void {
    const stage = this.stage;
    if (!stage) return;
    this.controller.markSceneEdit();
    stage.recordUndoCheckpoint();
    stage.setVirtualBackground('none', false);
    stage.setRealTimeShadows(false, false);
    this.controller.update({ virtualBackground: 'none', realTimeShadows: false });
  }

  // ---- using and importing ----------------------------------------------------------------------

  private async showBackground(file: File, type: string): Promise<boolean> {
    const stage = this.stage;
    if (!stage) return false;
    this.controller.markSceneEdit();
    try {
      await stage.setMediaBackground(file, type, true);
    } catch (error) {
      this.log.warn(`Could not load that background: ${reasonOf(error)}`);
      // A load that a newer one superseded changes nothing, not even the status.
      if (reasonOf(error) !== 'Background load cancelled') this.controller.setStatus(t('Could not load that background'));
      return false;
    }
    stage.resetBackgroundTransform(false);
    this.controller.update({
      backgroundPresetId: null,
      backgroundMediaFile: file,
      backgroundMediaName: file.name,
      backgroundMediaType: type,
      virtualBackground: 'media',
    });
    return true;
  }

  async useBackground(item: GalleryItem): Promise<boolean> {
    const file = namedPayloadFile(item.blob, item.fileName, item.fileType);
    if (!(await this.showBackground(file, item.fileType))) return false;
    this.controller.update({ activeBackgroundId: item.id, backgroundNameField: item.name });
    const name = item.name;
    this.controller.setStatus(t(`${name} background ready`));
    return true;
  }

  /** A picture or video of the user's own: shown like a gallery item, with no gallery item active. */
  async importBackground(file: File): Promise<boolean> {
    if (!(await this.showBackground(file, file.type))) return false;
    this.controller.update({ activeBackgroundId: null, backgroundNameField: '' });
    const name = file.name;
    this.controller.setStatus(t(`${name} background ready`));
    return true;
  }

  private async showCover(file: File): Promise<boolean> {
    const stage = this.stage;
    if (!stage) return false;
    this.controller.markSceneEdit();
    try {
      await stage.setCoverImage(file, true);
    } catch (error) {
      this.log.warn(`Could not load that cover image: ${reasonOf(error)}`);
      if (reasonOf(error) !== 'Cover image load cancelled') this.controller.setStatus(t('Could not load that cover image'));
      return false;
    }
    stage.resetCoverTransform(false);
    this.controller.update({
      coverTransform: stage.getCoverTransform(),
      coverVisible: true,
      coverPresetId: null,
      coverFile: file,
      coverName: file.name,
      coverType: file.type,
    });
    return true;
  }

  async useCover(item: GalleryItem): Promise<boolean> {
    const file = namedPayloadFile(item.blob, item.fileName, item.fileType);
    if (!(await this.showCover(file))) return false;
    this.controller.update({ activeCoverId: item.id, coverNameField: item.name });
    const name = item.name;
    this.controller.setStatus(t(`${name} cover ready`));
    return true;
  }

  async importCover(file: File): Promise<boolean> {
    if (!(await this.showCover(file))) return false;
    this.controller.update({ activeCoverId: null, coverNameField: '' });
    const name = file.name;
    this.controller.setStatus(t(`${name} cover ready`));
    return true;
  }

  /** "Remove": hides the cover (undo brings it back); it stays loaded. */
  hideCover(): void {
    const stage = this.stage;
    if (!stage) return;
    this.controller.markSceneEdit();
    if (!stage.setCoverVisible(false, true)) return;
    this.controller.update({ coverVisible: false, activeCoverId: null });
    this.controller.setStatus(t('Cover image hidden'));
  }

  // ---- saving, duplicating, deleting --------------------------------------------------------------

  async saveBackground(): Promise<boolean> {
    const s = this.controller.getState();
    const file = s.backgroundMediaFile;
    if (s.virtualBackground !== 'media' || !file) {
      this.controller.setStatus(t('Upload or use an imported background before saving'));
      return false;
    }
    const name = s.backgroundNameField.trim() || withoutExtension(s.backgroundMediaName) || 'Background';
    return this.save('background', {
      activeId: s.activeBackgroundId,
      name,
      fileName: (existing) => s.backgroundMediaName || existing?.fileName || `${name}.bin`,
      fileType: s.backgroundMediaType || file.type,
      blob: file,
    });
  }

  async saveCover(): Promise<boolean> {
    const s = this.controller.getState();
    const file = s.coverFile;
    if (!s.coverVisible || !file) {
      this.controller.setStatus(t('Upload or use an imported cover image before saving'));
      return false;
    }
    const name = s.coverNameField.trim() || withoutExtension(s.coverName) || 'Cover image';
    return this.save('cover', {
      activeId: s.activeCoverId,
      name,
      fileName: (existing) => s.coverName || existing?.fileName || `${name}.png`,
      fileType: s.coverType || file.type || 'image/png',
      blob: file,
    });
  }

  private async save(
    kind: GalleryKind,
    what: { activeId: string | null; name: string; fileName: (existing?: GalleryItem) => string; fileType: string; blob: Blob },
  ): Promise<boolean> {
    const existing = what.activeId ? this.items(kind).find((i) => i.id === what.activeId) : undefined;
    const builtIn = existing?.bundled === true || (what.activeId?.startsWith('bundled:') ?? false);
    const id = builtIn ? newItemId() : (what.activeId ?? newItemId());
    const item: GalleryItem = {
      id,
      name: what.name,
      fileName: what.fileName(existing),
      fileType: what.fileType,
      blob: what.blob,
      savedAt: Date.now(),
    };
    try {
      await this.stores[kind].save(item);
    } catch (error) {
      this.log.warn(`Could not save the ${kind}.`, error);
      this.controller.setStatus(t(kind === 'background' ? 'Could not save this background' : 'Could not save this cover image'));
      return false;
    }
    const scope = kind === 'background' ? 'backgrounds' : 'covers';
    if (!existing || builtIn) this.filing.fileIntoSelectedFolder(scope, id);
    this.controller.update(
      kind === 'background' ? { activeBackgroundId: id, backgroundNameField: what.name } : { activeCoverId: id, coverNameField: what.name },
    );
    await this.reload(kind);
    const updated = existing !== undefined && !builtIn;
    const name = what.name;
    this.controller.setStatus(
      kind === 'background'
        ? t(updated ? `Updated background “${name}”` : `Saved background “${name}”`)
        : t(updated ? `Updated cover image “${name}”` : `Saved cover image “${name}”`),
    );
    return true;
  }

  async duplicate(kind: GalleryKind, item: GalleryItem, newName: string): Promise<boolean> {
    const name = newName.trim();
    if (!name) return false;
    const copy: GalleryItem = {
      id: newItemId(),
      name,
      fileName: item.fileName,
      fileType: item.fileType,
      // A copy of a built-in item keeps its source, so the store keeps only the path.
      blob: sourceOf(item.blob) ? retypedPayload(item.blob, item.fileType) : new Blob([item.blob], { type: item.fileType }),
      savedAt: Date.now(),
    };
    try {
      await this.stores[kind].save(copy);
    } catch (error) {
      this.log.warn(`Could not duplicate the ${kind}.`, error);
      this.controller.setStatus(t(kind === 'background' ? 'Could not duplicate this background' : 'Could not duplicate this cover image'));
      return false;
    }
    this.filing.copyFolderAssignment(kind === 'background' ? 'backgrounds' : 'covers', item.id, copy.id);
    await this.reload(kind);
    const from = item.name;
    this.controller.setStatus(
      kind === 'background' ? t(`Duplicated background “${from}” as “${name}”`) : t(`Duplicated cover image “${from}” as “${name}”`),
    );
    return true;
  }

  async remove(kind: GalleryKind, id: string): Promise<boolean> {
    const item = this.items(kind).find((i) => i.id === id);
    if (kind === 'background' && (item?.bundled || id.startsWith('bundled:'))) {
      this.controller.setStatus(t('Built-in backgrounds are read-only. Duplicate one to make your own copy.'));
      return false;
    }
    try {
      await this.stores[kind].remove(id);
    } catch (error) {
      this.log.warn(`Could not remove the ${kind}.`, error);
      this.controller.setStatus(t(kind === 'background' ? 'Could not remove that background' : 'Could not remove that cover image'));
      return false;
    }
    const s = this.controller.getState();
    if (kind === 'background' && s.activeBackgroundId === id) this.controller.update({ activeBackgroundId: null, backgroundNameField: '' });
    if (kind === 'cover' && s.activeCoverId === id) this.controller.update({ activeCoverId: null, coverNameField: '' });
    await this.reload(kind);
    return true;
  }
}

const installed = new WeakMap<Controller, BackgroundActions>();

export function backgroundActionsOf(controller: Controller): BackgroundActions | null {
  return installed.get(controller) ?? null;
}

/**
 * Installs the background and cover actions on the controller: the two gallery lists are read at
 * start-up, and an undo that brought back other media refines the controller's mirror of it.
 */
export function installBackgroundActions(
  controller: Controller,
  stores: GalleryStores = libraryGalleries(),
  filing: GalleryFiling = shelfFiling,
): BackgroundActions {
  const existing = installed.get(controller);
  if (existing) return existing;
  const actions = new BackgroundActions(controller, stores, filing);
  installed.set(controller, actions);
  controller.startup.libraries.push(
    () => actions.reload('background'),
    () => actions.reload('cover'),
  );
  controller.stageListeners.push({
    onUndoStateApplied(restored) {
      const media = restored.mediaSource;
      const coverSource = restored.coverSource;
      const s = controller.getState();
      const presetOf = (address: unknown, presets: typeof BACKGROUND_PRESETS) =>
        typeof address === 'string' ? (Object.entries(presets).find(([, p]) => p.address === address)?.[0] ?? null) : null;
      controller.update({
        backgroundPresetId: presetOf(media, BACKGROUND_PRESETS),
        backgroundMediaFile: media instanceof File ? media : null,
        backgroundMediaName: media instanceof File ? media.name : '',
        backgroundMediaType: restored.mediaType ?? '',
        activeBackgroundId: media && media === s.backgroundMediaFile ? s.activeBackgroundId : null,
        coverPresetId: presetOf(coverSource, COVER_PRESETS),
        coverFile: coverSource instanceof File ? coverSource : null,
        coverName: coverSource instanceof File ? coverSource.name : '',
        coverType: coverSource instanceof File ? coverSource.type : coverSource ? 'image/png' : '',
        activeCoverId: restored.coverVisible && coverSource && coverSource === s.coverFile ? s.activeCoverId : null,
      });
    },
  });
  return actions;
}
