// Helper of bench/library.sh (run under xvfb-run): writes 200 user characters into a fresh
// application-data folder the way the studio stores them, starts the host on it and measures in
// the page. Prints one figure per line.
import { createCipheriv, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { startHost } from './hostControl.mjs';

const COUNT = Number(process.env.COUNT ?? 200);
const key = Buffer.from(process.env.CONTAINER_KEY, 'hex');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function seal(plain) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  return Buffer.concat([Buffer.from('WBLB'), Buffer.of(1), nonce, body]);
}

/** A glTF binary of about 1 MB: a small JSON chunk and a binary chunk of mesh-like data. */
function model(i) {
  let json = JSON.stringify({ asset: { version: '2.0', generator: `bench ${i}` }, buffers: [{ byteLength: 1 << 20 }] });
  while (json.length % 4) json += ' ';
  const bin = randomBytes(1 << 20);
  const out = Buffer.alloc(12 + 8 + json.length + 8 + bin.length);
  out.writeUInt32LE(0x46546c67, 0);
  out.writeUInt32LE(2, 4);
  out.writeUInt32LE(out.length, 8);
  out.writeUInt32LE(json.length, 12);
  out.writeUInt32LE(0x4e4f534a, 16);
  out.write(json, 20, 'latin1');
  const at = 20 + json.length;
  out.writeUInt32LE(bin.length, at);
  out.writeUInt32LE(0x004e4942, at + 4);
  bin.copy(out, at + 8);
  return out;
}

/** A 256 × 256 picture with some texture, as a PNG. */
function picture(i) {
  const rows = [];
  for (let y = 0; y < 256; y++) {
    const row = Buffer.alloc(1 + 256 * 3);
    for (let x = 0; x < 256; x++) {
      const n = (x * 7 + y * 13 + i * 31) & 0xff;
      row[1 + x * 3] = (x + n) & 0xff;
      row[2 + x * 3] = (y ^ n) & 0xff;
      row[3 + x * 3] = ((x * y) >> 4) & 0xff;
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(256, 0);
  ihdr.writeUInt32BE(256, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

const root = mkdtempSync(join(tmpdir(), 'wobblet-library-bench-'));
const dataHome = join(root, 'data');
const assets = join(dataHome, process.env.APP_ID, 'WobbletLibrary', 'CharacterAssets');
let modelBytes = 0;
let pictureBytes = 0;
for (let i = 0; i < COUNT; i++) {
  const id = `bench-${String(i).padStart(3, '0')}`;
  const dir = join(assets, id);
  mkdirSync(dir, { recursive: true });
  const sealed = seal(model(i));
  const png = picture(i);
  modelBytes += sealed.length;
  pictureBytes += png.length;
  writeFileSync(join(dir, 'model.bin'), sealed);
  writeFileSync(join(dir, 'thumbnail.png'), png);
  const record = { id, name: `Bench ${i}`, savedAt: 1000 + i, modelName: `bench-${i}.glb`, modelType: 'model/gltf-binary', dynamicElements: { version: 1, boneCount: 0, animationCount: 0 }, setup: { facePieceMode: 'camera' }, modelFile: 'model.bin', thumbnailFile: 'thumbnail.png' };
  writeFileSync(join(dir, 'record.json'), JSON.stringify(record, null, 2));
}

const host = startHost({ root, dataHome });
const { evaluate } = host;

try {
  await host.load;
  // The studio lists its library at start; wait until that is over.
  for (;;) {
    const ready = await evaluate(`const c = window.__wobblet?.controller; return !!c && c.getState().characters.length >= ${COUNT} && c.getState().modelBytes !== null;`);
    if (ready) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  if (process.env.PROBE) {
    const { readFileSync } = await import('node:fs');
    console.log(JSON.stringify(await evaluate(readFileSync(process.env.PROBE, 'utf8'))));
    process.exit(0);
  }
  const figures = await evaluate(`
    const lib = window.__wobblet.library;
    const invoke = (command, args) => window.wobbletHost.invoke(command, { base: 'AppData', ...args });
    const dir = 'WobbletLibrary/CharacterAssets';
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    // The floor: the same files, read through the bridge with nothing else done.
    const floorRun = async () => {
      const t0 = performance.now();
      const entries = await invoke('fs_read_dir', { path: dir });
      await Promise.all(entries.filter((e) => e.isDirectory).map((e) => Promise.all([
        invoke('fs_read_text_file', { path: dir + '/' + e.name + '/record.json' }),
        invoke('fs_read_file', { path: dir + '/' + e.name + '/model.bin' }),
        invoke('fs_read_file', { path: dir + '/' + e.name + '/thumbnail.png' }),
      ])));
      return performance.now() - t0;
    };
    await floorRun();
    const floors = [];
    for (let i = 0; i < 3; i++) floors.push(await floorRun());
    // The first list of a run: a store that has read nothing yet.
    const firsts = [];
    let count = 0;
    for (let i = 0; i < 3; i++) {
      const store = lib.configureLibraryStore();
      const t0 = performance.now();
      count = (await store.listCharacters()).length;
      firsts.push(performance.now() - t0);
    }
    const store = lib.libraryStore();
    const list = await store.listCharacters();
    const mine = list.filter((c) => !c.bundled);
    // One character saved (a new name, the same payloads), median of 10.
    const saves = [];
    for (let i = 0; i < 10; i++) {
      const c = mine[i];
      const t0 = performance.now();
      await store.saveCharacter({ ...c, name: c.name + ' saved', savedAt: Date.now() });
      saves.push(performance.now() - t0);
    }
    // A list after one save.
    const afterSave = [];
    for (let i = 0; i < 5; i++) {
      await store.saveCharacter({ ...mine[20 + i], name: 'Renamed ' + i, savedAt: Date.now() });
      const t0 = performance.now();
      await store.listCharacters();
      afterSave.push(performance.now() - t0);
    }
    return { floor: median(floors), first: median(firsts), count, save: median(saves), afterSave: median(afterSave) };`);
  console.log(`library: ${COUNT} user characters, ${(modelBytes / 1e6).toFixed(0)} MB of models and ${(pictureBytes / 1e6).toFixed(1)} MB of pictures on disk (${figures.count} listed with the built-in ones)`);
  console.log(`library first list: ${figures.first.toFixed(0)} ms (median of 3 fresh stores)`);
  console.log(`library floor, the same files read through the bridge alone: ${figures.floor.toFixed(0)} ms (median of 3)`);
  console.log(`library first list / floor: ${(figures.first / figures.floor).toFixed(2)} (target at most 1.5)`);
  console.log(`library list after one save: ${figures.afterSave.toFixed(0)} ms (median of 5; target at most 300 ms)`);
  console.log(`library save of one character: ${figures.save.toFixed(0)} ms (median of 10; target at most 300 ms)`);
} finally {
  await host.close();
}
