// The library on disk with the real host: a new user's first steps in the Character Library,
// items that survive the host being killed at any moment, damaged folders, and failures that
// stay failures.
import { execFile } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, type HostHandle, showCharacterFolder } from '../support/host';
import { toGlb, unriggedModel } from '../../character/testing/models';

const execFileP = promisify(execFile);
const WBLB = resolve(__dirname, '../../build/wblb');
const LIB = 'WobbletLibrary';
const CA = `${LIB}/CharacterAssets`;

/** Waits until the studio has its stage, its opening character and its character list. */
async function studioReady(host: HostHandle, count = 3): Promise<void> {
  await host.waitFor(
    `const c = window.__wobblet?.controller; return !!c && c.getState().modelBytes !== null && c.getState().characters.length >= ${count} && !c.getState().busy;`,
    { timeoutMs: 120_000 },
  );
}

const state = (host: HostHandle) =>
  host.evaluate<{ status: string; active: string | null; name: string; context: string; characters: string[]; busy: boolean }>(`
    const s = window.__wobblet.controller.getState();
    return { status: s.statusMessage, active: s.activeCharacterId, name: s.characterName, context: s.editContext, characters: s.characters.map((c) => c.name), busy: s.busy };`);

const waitStatus = (host: HostHandle, text: string) =>
  host.waitFor(`return window.__wobblet.controller.getState().statusMessage === ${JSON.stringify(text)} && !window.__wobblet.controller.getState().busy;`, { timeoutMs: 60_000 });

/** Collects every status the page shows from now on. */
const recordStatuses = (host: HostHandle) =>
  host.evaluate(`
    const c = window.__wobblet.controller; window.statuses = [];
    c.subscribe(() => { const s = c.getState().statusMessage; if (window.statuses[window.statuses.length - 1] !== s) window.statuses.push(s); });`);

const click = (host: HostHandle, selector: string) =>
  host.evaluate(`const el = document.querySelector(${JSON.stringify(selector)}); if (!el) throw new Error('no ' + ${JSON.stringify(selector)}); el.click(); return true;`);

/** Hands a file to the import input as a user's choice would. */
const importFile = (host: HostHandle, name: string, bytes: Uint8Array) =>
  host.evaluate(`
    const bytes = Uint8Array.from(atob(${JSON.stringify(Buffer.from(bytes).toString('base64'))}), (c) => c.charCodeAt(0));
    const input = document.querySelector('input[aria-label="Import static / animated GLB"]');
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], ${JSON.stringify(name)}, { type: 'model/gltf-binary' }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return true;`);


const SAVE_CHARACTER = '.character-library .library-name-row button[type="submit"]';

const setName = (host: HostHandle, name: string) => host.evaluate(`window.__wobblet.controller.update({ characterName: ${JSON.stringify(name)} }); return true;`);

/** The item folders of the character kind, by the name in their record. */
function characterFolders(appData: string): Record<string, { id: string; record: Record<string, unknown>; files: string[] }> {
  const out: Record<string, { id: string; record: Record<string, unknown>; files: string[] }> = {};
  const root = join(appData, CA);
  if (!existsSync(root)) return out;
  for (const id of readdirSync(root)) {
    const dir = join(root, id);
    if (!statSync(dir).isDirectory() || !existsSync(join(dir, 'record.json'))) continue;
    const record = JSON.parse(readFileSync(join(dir, 'record.json'), 'utf8'));
    out[record.name] = { id, record, files: readdirSync(dir).sort() };
  }
  return out;
}

/** Every file under a folder with its size and content, for before/after comparisons. */
function tree(dir: string): string[] {
  const out: string[] = [];
  const walk = (d: string) => {
    for (const name of readdirSync(d).sort()) {
      const p = join(d, name);
      const st = statSync(p);
      if (st.isDirectory()) {
        out.push(`${relative(dir, p)}/`);
        walk(p);
      } else out.push(`${relative(dir, p)} ${st.size} ${st.mtimeMs} ${readFileSync(p).toString('base64').slice(0, 64)}`);
    }
  };
  walk(dir);
  return out;
}

/** Whether the card pictures have decoded into pictures that are not one flat colour. */
const picturesDecoded = (host: HostHandle, names: string[]) =>
  host.evaluate<Record<string, boolean>>(`
    const out = {};
    for (const name of ${JSON.stringify(names)}) {
      const img = document.querySelector('button[aria-label="Use ' + name + '"] img');
      if (!img || !img.complete || img.naturalWidth === 0) { out[name] = false; continue; }
      const canvas = document.createElement('canvas'); canvas.width = 32; canvas.height = 32;
      const g = canvas.getContext('2d'); g.drawImage(img, 0, 0, 32, 32);
      const d = g.getImageData(0, 0, 32, 32).data; const colours = new Set();
      for (let i = 0; i < d.length; i += 4) colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
      out[name] = colours.size > 8;
    }
    return out;`);

describe('Character Library on disk', () => {
  let root: string;
  let host: HostHandle | undefined;
  let model: Uint8Array;

  beforeAll(async () => {
    root = await mkdtemp(join(tmpdir(), 'wobblet-library-'));
    model = new Uint8Array(await toGlb(unriggedModel({ height: 3, markers: true })));
  });
  afterAll(async () => {
    await host?.close();
    await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  it('a new user sees the built-in characters, imports one that is kept, and saves a built-in one by its source', async () => {
    host = await launchHost({ root });
    await studioReady(host);
    expect((await state(host)).characters).toEqual(['Banana', 'Bear Pink', 'Pickle']);
    await host.waitFor(`return true;`);
    await expect.poll(() => picturesDecoded(host!, ['Bear Pink']), { timeout: 30_000 }).toEqual({ 'Bear Pink': true });
    await showCharacterFolder(host, 'Snacks');
    await expect.poll(() => picturesDecoded(host!, ['Banana', 'Pickle']), { timeout: 30_000 }).toEqual({ Banana: true, Pickle: true });
    await showCharacterFolder(host, 'Unsorted');

    await importFile(host, 'Tall Friend.glb', model);
    await waitStatus(host, 'Added Tall Friend.glb to the Character Library');
    const folders = characterFolders(host.appData);
    const friend = folders['Tall Friend'];
    expect(friend.files).toEqual(['model.bin', 'record.json', 'thumbnail.png']);
    const dir = join(host.appData, CA, friend.id);
    const sealed = readFileSync(join(dir, 'model.bin'));
    expect([sealed.subarray(0, 4).toString('latin1'), sealed[4]]).toEqual(['WBLB', 1]);
    await execFileP(WBLB, ['open', join(dir, 'model.bin'), join(root, 'opened.glb')]);
    expect(Buffer.compare(readFileSync(join(root, 'opened.glb')), Buffer.from(model))).toBe(0);
    const recordText = readFileSync(join(dir, 'record.json'), 'utf8');
    expect(recordText).toBe(JSON.stringify(JSON.parse(recordText), null, 2));
    expect(friend.record).toMatchObject({ id: friend.id, name: 'Tall Friend', modelName: 'Tall Friend.glb', modelFile: 'model.bin', thumbnailFile: 'thumbnail.png' });
    expect(Object.keys(friend.record).filter((k) => /Blob$/.test(k))).toEqual([]);
    expect((await state(host)).active).toBe(friend.id);

    // After a restart the card is there and loads.
    await host.close();
    host = await launchHost({ root });
    await studioReady(host, 4);
    expect((await state(host)).characters).toEqual(['Banana', 'Bear Pink', 'Pickle', 'Tall Friend']);
    await click(host, 'button[aria-label="Use Tall Friend"]');
    await waitStatus(host, 'Using “Tall Friend”');

    await showCharacterFolder(host, 'Snacks');
    await click(host, 'button[aria-label="Use Banana"]');
    await waitStatus(host, 'Using “Banana”');
    await click(host, SAVE_CHARACTER);
    await waitStatus(host, 'Saved character “Banana”');
    const banana = characterFolders(host.appData)['Banana'];
    expect(banana.record).toMatchObject({ modelFile: '', modelSource: '/library/characters/banana.glb' });
    expect(banana.files).not.toContain('model.bin');
  });

  it('the reminder saves the renamed character before another is used; lights make it a scene edit', async () => {
    await recordStatuses(host!);
    await setName(host!, 'Banana Split');
    await click(host!, 'button[aria-label="Use Pickle"]');
    await host!.waitFor(`return document.body.textContent.includes('Save the current character changes!');`);
    await host!.evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Save character & continue').click(); return true;`);
    await waitStatus(host!, 'Using “Pickle”');
    expect(await host!.evaluate(`return window.statuses;`)).toContain('Updated character “Banana Split”');
    expect(characterFolders(host!.appData)['Banana Split']).toBeDefined();

    await host!.evaluate(`const c = window.__wobblet.controller; c.setLighting({ ...c.getState().lighting, globalEnabled: !c.getState().lighting.globalEnabled }); return true;`);
    expect((await state(host!)).context).toBe('scene');
    // Lights back as they were: nothing is left unsaved for the next import.
    await host!.evaluate(`const c = window.__wobblet.controller; c.setLighting({ ...c.getState().lighting, globalEnabled: !c.getState().lighting.globalEnabled }); return true;`);
    expect(await host!.evaluate(`return window.__wobblet.controller.hasUnsavedChanges();`)).toBe(false);
  });

  it('failures stay failures: no folder to save in, and backups outside the library folders', async () => {
    const h = host!;
    const assets = join(h.appData, CA);
    await rename(assets, `${assets}.aside`);
    await writeFile(assets, 'not a folder');
    await importFile(h, 'Blocked.glb', model);
    await waitStatus(h, 'Character imported, but could not be saved. Press Save to retry.');
    expect(await h.evaluate(`return window.__wobblet.controller.getState().modelFileName;`)).toBe('Blocked.glb');
    expect(await h.evaluate(`return window.__wobblet.context.character.placeholder;`)).toBe(false);
    await rm(assets);
    await rename(`${assets}.aside`, assets);
    await click(h, SAVE_CHARACTER);
    await waitStatus(h, 'Saved character “Blocked”');
    const blocked = characterFolders(h.appData)['Blocked'];
    expect(blocked.files).toContain('model.bin');

    // Backups: only a file right inside Wobblet/Characters|Accessories|HeadHair is ever removed.
    const docs = h.documents;
    const keep = ['Wobblet/Other/keep.glb', 'Wobblet/Characters/sub/keep.glb', 'keep.glb'];
    for (const p of [...keep, 'Wobblet/Characters/backup.glb']) {
      await mkdir(join(docs, p, '..'), { recursive: true });
      await writeFile(join(docs, p), 'backup');
    }
    const backups = [...keep, 'Wobblet/Characters/../keep.glb', 'Wobblet/Characters/backup.glb'];
    for (const [i, backupFile] of backups.entries()) {
      await h.evaluate(`
        const lib = window.__wobblet.library;
        const [banana] = (await lib.listCharacters()).filter((c) => c.name === 'Banana Split');
        await lib.saveCharacter({ ...banana, id: 'backup-${i}', name: 'Backup ${i}', backupFile: ${JSON.stringify(backupFile)} });
        return true;`);
    }
    await h.evaluate(`
      const { controller } = window.__wobblet;
      const lib = window.__wobblet.library;
      controller.update({ characters: await lib.listCharacters() });
      return true;`);
    await showCharacterFolder(h, 'Unsorted');
    for (let i = 0; i < backups.length; i++) {
      await h.evaluate(`
        const name = 'Backup ${i}';
        const button = document.querySelector('button[aria-label="Options for ' + name + '"]');
        button.click();
        await new Promise((r) => setTimeout(r, 50));
        [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === 'Delete item').click();
        return true;`);
      await waitStatus(h, `Removed “Backup ${i}” from the Character Library`);
    }
    for (const p of keep) expect(existsSync(join(docs, p)), p).toBe(true);
    expect(existsSync(join(docs, 'Wobblet/Characters/backup.glb'))).toBe(false);
  });

  it('skips damaged folders with their warnings, lists the rest and changes nothing on disk', async () => {
    const h = host!;
    // Items to damage, saved through the page.
    await h.evaluate(`
      const lib = window.__wobblet.library;
      const [base] = (await lib.listCharacters()).filter((c) => c.name === 'Tall Friend');
      for (const id of ['truncated', 'flipped', 'escape', 'intact']) await lib.saveCharacter({ ...base, id, name: 'Damaged ' + id, savedAt: 5 });
      await lib.saveAccessory({ id: 'acc-ok', name: 'Cap', savedAt: 1, modelName: 'cap.glb', modelType: 'model/gltf-binary', modelBlob: base.modelBlob });
      await lib.saveAccessory({ id: 'acc-bad', name: 'Broken cap', savedAt: 1, modelName: 'cap.glb', modelType: 'model/gltf-binary', modelBlob: base.modelBlob });
      return true;`);
    await h.close();
    const app = h.appData;
    const rec = (id: string) => join(app, CA, id, 'record.json');
    await writeFile(rec('truncated'), (await readFile(rec('truncated'), 'utf8')).slice(0, 40));
    const flipped = await readFile(join(app, CA, 'flipped', 'model.bin'));
    flipped[100] ^= 0x01;
    await writeFile(join(app, CA, 'flipped', 'model.bin'), flipped);
    await writeFile(rec('escape'), (await readFile(rec('escape'), 'utf8')).replace('"modelFile": "model.bin"', '"modelFile": "../intact/model.bin"'));
    await mkdir(join(app, CA, 'no-record'));
    await writeFile(join(app, CA, 'no-record', 'model.bin'), 'x');
    await writeFile(join(app, CA, 'a-plain-file'), 'x');
    await rm(join(app, LIB, 'Accessories', 'acc-bad', 'record.json'));
    const before = tree(join(app, LIB));

    host = await launchHost({ root });
    await studioReady(host, 5);
    const listed = await host.evaluate<{ characters: string[]; accessories: string[] }>(`
      const lib = window.__wobblet.library;
      const characters = await lib.listCharacters();
      for (const c of characters) await c.modelBlob.arrayBuffer();
      return { characters: characters.map((c) => c.id).filter((id) => !id.startsWith('bundled:')).sort(), accessories: (await lib.listAccessories()).map((a) => a.id).filter((id) => !id.startsWith('bundled:')) };`);
    expect(listed.characters).toContain('intact');
    for (const id of ['truncated', 'flipped', 'escape', 'no-record']) {
      expect(listed.characters).not.toContain(id);
      expect(host.output.some((l) => l.includes(`Skipping unreadable Wobblet character asset ${CA}/${id}`)), id).toBe(true);
    }
    expect(listed.accessories).toEqual(['acc-ok']);
    expect(host.output.some((l) => l.includes(`Skipping unreadable Wobblet accessory folder ${LIB}/Accessories/acc-bad`))).toBe(true);
    await click(host, 'button[aria-label="Use Damaged intact"]');
    await waitStatus(host, 'Using “Damaged intact”');
    expect(tree(join(app, LIB))).toEqual(before);
  });
});

describe('library durability', () => {
  it('keeps every finished save and never half-lists an item when the host is killed at random moments', async () => {
    const root = await mkdtemp(join(tmpdir(), 'wobblet-durable-'));
    const done = new Map<string, number>();
    const inFlight = new Set<number>();
    let host = await launchHost({ root });
    try {
      for (let round = 0; round <= 10; round++) {
        await studioReady(host);
        if (round > 0) await checkAfterKill(host, done, inFlight);
        if (round === 10) break;
        // The page saves new and existing items one after another, logging each start and end;
        // the version is unique over all rounds and stamped into the payloads and the record.
        await host.evaluate(`
          const lib = window.__wobblet.library;
          const round = ${round};
          const stamped = (stamp, padding) => {
            const json = JSON.stringify({ asset: { version: '2.0', extras: { stamp } }, padding: 'x'.repeat(padding) });
            const body = new TextEncoder().encode(json + ' '.repeat((4 - (json.length % 4)) % 4));
            const out = new Uint8Array(20 + body.length); const v = new DataView(out.buffer);
            v.setUint32(0, 0x46546c67, true); v.setUint32(4, 2, true); v.setUint32(8, out.length, true);
            v.setUint32(12, body.length, true); v.setUint32(16, 0x4e4f534a, true); out.set(body, 20);
            return new Blob([out], { type: 'model/gltf-binary' });
          };
          (async () => {
            for (let n = 0; ; n++) {
              const version = round * 100000 + n + 1;
              const kind = ['character', 'accessory', 'hair'][n % 3];
              const fresh = Math.random() < 0.4;
              const id = fresh ? kind + '-r' + round + '-' + n : kind + '-' + (n % 2);
              const stamp = id + '@' + version;
              const common = { id, name: id, savedAt: version, modelName: id + '.glb', modelType: 'model/gltf-binary', modelBlob: stamped(stamp, 200000 + (n % 5) * 50000), thumbnailBlob: new Blob([stamp], { type: 'image/png' }) };
              console.log('durable start ' + kind + ' ' + id + ' ' + version);
              if (kind === 'character') await lib.saveCharacter(common);
              else if (kind === 'accessory') await lib.saveAccessory({ ...common, slot: 'top' });
              else await lib.saveHeadHair({ ...common, mode: id.endsWith('-1') ? 'static' : 'dynamic', pairId: 'pair-' + id });
              console.log('durable done ' + kind + ' ' + id + ' ' + version);
            }
          })();
          return true;`);
        // The kill comes at a random moment once this round has finished a save, so every round
        // adds to what must survive however slowly a loaded machine saves.
        const roundDone = (line: string) => {
          const m = / durable done \w+ \S+ (\d+)/.exec(line);
          return !!m && Number(m[1]) > round * 100000;
        };
        for (let waited = 0; waited < 60_000 && !host.output.some(roundDone); waited += 50) await new Promise((r) => setTimeout(r, 50));
        await new Promise((r) => setTimeout(r, Math.random() * 2600));
        host.process.kill('SIGKILL');
        await host.exited;
        let lastDone = round * 100000;
        for (const line of host.output) {
          const m = / durable done \w+ (\S+) (\d+)/.exec(line);
          if (!m) continue;
          const version = Number(m[2]);
          done.set(m[1], Math.max(done.get(m[1]) ?? 0, version));
          lastDone = Math.max(lastDone, version);
        }
        // Saves run one after another: the next one (or two, when the last lines trail) was in flight.
        inFlight.add(lastDone + 1).add(lastDone + 2);
        host = await launchHost({ root });
      }
      // The loop really ran: many items finished between the kills.
      expect(done.size).toBeGreaterThan(10);
    } finally {
      await host.close();
      await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  }, 1_200_000);
});

interface ListedItem {
  kind: string;
  id: string;
  version: number;
  modelStamp: string | null;
  thumbStamp: string | null;
}

/** Reads every listed user item whole and checks it against what the page logged before the kills. */
async function checkAfterKill(host: HostHandle, done: Map<string, number>, inFlight: Set<number>): Promise<void> {
  const items = await host.evaluate<ListedItem[]>(`
    const lib = window.__wobblet.library;
    const stampOf = async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const length = new DataView(bytes.buffer).getUint32(12, true);
      return JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + length))).asset.extras.stamp;
    };
    const out = [];
    const lists = [['character', await lib.listCharacters()], ['accessory', await lib.listAccessories()], ['hair', await lib.listHeadHair()]];
    for (const [kind, list] of lists) for (const item of list) {
      if (item.bundled) continue;
      out.push({ kind, id: item.id, version: item.savedAt, modelStamp: await stampOf(item.modelBlob), thumbStamp: item.thumbnailBlob ? await item.thumbnailBlob.text() : null });
    }
    return out;`);
  for (const item of items) {
    const allowed = new Set([item.version, ...inFlight].map((v) => `${item.id}@${v}`));
    expect(allowed.has(item.modelStamp ?? ''), JSON.stringify(item)).toBe(true);
    if (item.thumbStamp !== null) expect(allowed.has(item.thumbStamp), JSON.stringify(item)).toBe(true);
  }
  expect(new Set(items.map((i) => i.id)).size, 'one listing per item').toBe(items.length);
  for (const [id, version] of done) {
    const listed = items.find((i) => i.id === id);
    expect(listed, `${id} finished at ${version} but is not listed`).toBeDefined();
    expect(listed!.version >= version, `${id} finished at ${version}, listed at ${listed!.version}`).toBe(true);
  }
  // A new item whose record was never written is absent, with its warning.
  const folders: [string, string][] = [
    [`${LIB}/CharacterAssets`, 'Skipping unreadable Wobblet character asset'],
    [`${LIB}/Accessories`, 'Skipping unreadable Wobblet accessory folder'],
    [`${LIB}/HeadHair/Dynamic`, 'Skipping unreadable Head-Hair record'],
    [`${LIB}/HeadHair/Static`, 'Skipping unreadable Head-Hair record'],
  ];
  for (const [folder, warning] of folders) {
    const dir = join(host.appData, folder);
    if (!existsSync(dir)) continue;
    for (const id of readdirSync(dir)) {
      if (existsSync(join(dir, id, 'record.json'))) continue;
      expect(items.some((i) => i.id === id), `${id} is listed without a record`).toBe(false);
      expect(host.output.some((l) => l.includes(`${warning} ${folder}/${id}`)), `${id} without its warning`).toBe(true);
    }
  }
}
