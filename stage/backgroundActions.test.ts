// @vitest-environment jsdom
// Gallery items and the shelf folders: a saved item goes into the folder selected on its shelf, an
// update leaves it where the user put it, a copy goes where its source is. The actions run with
// their default filing (the page's folder store), over an in-memory gallery.
import { beforeEach, describe, expect, it } from 'vitest';
import { Controller } from '../app/controller';
import { SETTINGS_KEYS } from '../app/settings';
import { folders, type ShelfScope } from '../library/folders';
import type { Gallery } from '../library/store';
import { BackgroundActions, type GalleryItem, type GalleryKind } from './backgroundActions';

function memoryGallery(initial: GalleryItem[]): Gallery & { items: Map<string, GalleryItem> } {
  const items = new Map(initial.map((i) => [i.id, i]));
  return {
    items,
    list: async () => [...items.values()],
    save: async (item) => void items.set(item.id, item),
    remove: async (id) => void items.delete(id),
  };
}

const png = (name: string) => new File([new Uint8Array([1, 2, 3])], name, { type: 'image/png' });
const builtIn = (kind: GalleryKind): GalleryItem => ({ id: `bundled:${kind}:beach`, name: 'Beach', fileName: 'Beach.png', fileType: 'image/png', blob: png('Beach.png'), savedAt: 0, bundled: true });

const warm = { id: 'f-warm', name: 'Warm', color: '#ef694c' };
const cool = { id: 'f-cool', name: 'Cool', color: '#367fcf' };

const KINDS = [
  { kind: 'background', scope: 'backgrounds', save: 'Saved background', update: 'Updated background' },
  { kind: 'cover', scope: 'covers', save: 'Saved cover image', update: 'Updated cover image' },
] as const satisfies readonly { kind: GalleryKind; scope: ShelfScope; save: string; update: string }[];

describe.each(KINDS)('$kind gallery on its shelf', ({ kind, scope, save, update }) => {
  let controller: Controller;
  let gallery: ReturnType<typeof memoryGallery>;
  let actions: BackgroundActions;
  const folderOf = (id: string) => folders().folderOf(scope, id);
  const status = () => controller.getState().statusMessage;
  /** The state after importing a picture (no gallery item active) or using the item `activeId`. */
  const showing = (file: File, activeId: string | null, name = '') =>
    controller.update(
      kind === 'background'
        ? { virtualBackground: 'media', backgroundMediaFile: file, backgroundMediaName: file.name, backgroundMediaType: file.type, activeBackgroundId: activeId, backgroundNameField: name }
        : { coverVisible: true, coverFile: file, coverName: file.name, coverType: file.type, activeCoverId: activeId, coverNameField: name },
    );
  const userIds = () => [...gallery.items.keys()].filter((id) => !id.startsWith('bundled:'));

  beforeEach(async () => {
    localStorage.clear();
    sessionStorage.clear();
    localStorage.setItem(SETTINGS_KEYS.assetFolders, JSON.stringify({ folders: { [scope]: [warm, cool] }, assignments: {} }));
    controller = new Controller({ createStage: () => { throw new Error('no stage here'); }, store: null, logger: { warn() {}, error() {} } });
    gallery = memoryGallery([builtIn(kind)]);
    actions = new BackgroundActions(controller, { background: gallery, cover: gallery }, undefined, { warn() {} });
    await actions.reload(kind);
  });

  it('a new item lands in the selected folder; an update stays where the user moved it; a built-in in use is saved as a new filed item', async () => {
    folders().selectFolder(scope, warm.id);
    showing(png('sunset.png'), null);
    expect(kind === 'background' ? await actions.saveBackground() : await actions.saveCover()).toBe(true);
    expect(status()).toBe(`${save} “sunset”`);
    const [id] = userIds();
    expect(folderOf(id)).toBe(warm.id);

    folders().moveToFolder(scope, id, null);
    showing(png('sunset.png'), id, 'Sunset');
    await (kind === 'background' ? actions.saveBackground() : actions.saveCover());
    expect(status()).toBe(`${update} “Sunset”`);
    expect(userIds()).toEqual([id]);
    expect(folderOf(id)).toBeNull();

    showing(png('Beach.png'), builtIn(kind).id, 'Beach');
    await (kind === 'background' ? actions.saveBackground() : actions.saveCover());
    expect(status()).toBe(`${save} “Beach”`);
    const fresh = userIds().find((i) => i !== id)!;
    expect(folderOf(fresh)).toBe(warm.id);
    expect(folderOf(builtIn(kind).id)).toBeNull();
  });

  it('with "Unsorted" selected a new item stays unsorted', async () => {
    folders().selectFolder(scope, 'unsorted');
    showing(png('plain.png'), null);
    await (kind === 'background' ? actions.saveBackground() : actions.saveCover());
    expect(folderOf(userIds()[0])).toBeNull();
  });

  it.each([
    ['a user item in a folder', 'mine', cool.id],
    ['a built-in item filed into a folder', 'bundled', cool.id],
    ['an unsorted item while a folder is selected', 'mine', null],
  ] as const)('copying %s: the copy goes where its source is', async (_what, which, sourceFolder) => {
    const mine: GalleryItem = { id: 'mine', name: 'Mine', fileName: 'mine.png', fileType: 'image/png', blob: png('mine.png'), savedAt: 1 };
    await gallery.save(mine);
    await actions.reload(kind);
    const source = which === 'mine' ? mine : builtIn(kind);
    if (sourceFolder) folders().moveToFolder(scope, source.id, sourceFolder);
    folders().selectFolder(scope, warm.id);
    expect(await actions.duplicate(kind, source, 'Copy')).toBe(true);
    const copy = [...gallery.items.values()].find((i) => i.name === 'Copy')!;
    expect(folderOf(copy.id)).toBe(sourceFolder);
    expect(folderOf(source.id)).toBe(sourceFolder);
  });
});
