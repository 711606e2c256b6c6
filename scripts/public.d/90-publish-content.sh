#!/usr/bin/env bash
# Publishes the generated built-in content (build/content/, plain files at their served paths)
# into build/public/, from where the page build copies it into build/page/ and the packer into
# the executable.
#
# Sealed in the WBLB container with the build's key (they are fetched with fetchBuiltIn):
#   library/**   except library/thumbnails/** and JSON files (the manifest, scene descriptions)
#   opening/**   except JSON files
#   builder/**   except builder/thumbs/** and JSON files
# Everything else (thumbnails, face pieces, brand pictures, ...) is copied plain.
#
# Sealing draws a random nonce, so a file is re-sealed only when its source, its treatment or the
# key changed, or its published copy is missing or was altered: repeated builds keep identical
# bytes and the packer's cache stays warm. The state of the last run (path, treatment, source hash,
# published hash) is kept in build/publish-content.tsv. The published tree mirrors the content:
# files this step published earlier whose source has gone are removed; files put into
# build/public/ by other steps are never touched.
set -euo pipefail

ROOT="${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}"
BUILD="${BUILD:-$ROOT/build}"
CMAKE_DIR="${CMAKE_DIR:-$BUILD/cmake}"
PUBLIC_DIR="${PUBLIC_DIR:-$BUILD/public}"
CONTENT_DIR="${CONTENT_DIR:-$BUILD/content}"
STATE="${PUBLISH_STATE:-$BUILD/publish-content.tsv}"
WBLB="${WBLB:-$CMAKE_DIR/tools/wblb}"

say() { echo "publish-content: $*"; }

if [ ! -d "$CONTENT_DIR" ]; then
  say "no generated content yet ($CONTENT_DIR is missing); nothing published"
  exit 0
fi
mkdir -p "$PUBLIC_DIR"

# The key's fingerprint is part of a sealed file's treatment, so a new key re-seals everything.
WOBBLET_CONTAINER_KEY="$("$ROOT/scripts/config.sh" WOBBLET_CONTAINER_KEY)"
export WOBBLET_CONTAINER_KEY

# Quick path: when no file of the content or of the published tree has changed in name, size or
# time since the last complete run (and the key is the same), there is nothing to compare.
quick="$("$ROOT/scripts/fingerprint.sh" "$CONTENT_DIR" "$PUBLIC_DIR" "$STATE")"
if [ "$(cat "$STATE.quick" 2>/dev/null)" = "$quick" ]; then
  awk -F'\t' '{ n++; if ($2 != "plain") s++ } END { printf "publish-content: %d files (%d sealed, %d plain): 0 updated, 0 removed (quick check)\n", n, s, n - s }' "$STATE"
  exit 0
fi
rm -f "$STATE.quick"
export CONTENT_DIR PUBLIC_DIR STATE WBLB

# The file walk runs in Node: one process instead of several per file keeps a rebuild of a few
# hundred files well under a second.
node --input-type=module - <<'JS'
import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';

const { WBLB, WOBBLET_CONTAINER_KEY } = process.env;
const [CONTENT_DIR, PUBLIC_DIR, STATE] = ['CONTENT_DIR', 'PUBLIC_DIR', 'STATE'].map((n) => path.resolve(process.env[n]));
const run = promisify(execFile);
const fail = (message) => {
  console.error(`publish-content: ${message}`);
  process.exit(1);
};

const keyFp = createHash('sha256').update(WOBBLET_CONTAINER_KEY.trim().toLowerCase()).digest('hex').slice(0, 16);
const SEALED = `sealed:${keyFp}`;

function treatment(rel) {
  if (/\.json$/i.test(rel)) return 'plain';
  if (rel.startsWith('library/thumbnails/') || rel.startsWith('builder/thumbs/')) return 'plain';
  if (/^(library|opening|builder)\//.test(rel)) return SEALED;
  return 'plain';
}

async function walk(dir, prefix = '', out = []) {
  for (const entry of await fs.readdir(dir, { withFileTypes: true })) {
    const rel = prefix + entry.name;
    if (entry.isDirectory()) await walk(path.join(dir, entry.name), rel + '/', out);
    else if (entry.isFile() && !/^\..*\.tmp-/.test(entry.name)) {
      if (/[\t\n\\]/.test(rel)) fail(`the content file name ${JSON.stringify(rel)} holds a tab, newline or backslash; rename it`);
      out.push(rel);
    }
  }
  return out;
}

async function hashFile(file) {
  try {
    return createHash('sha256').update(await fs.readFile(file)).digest('hex');
  } catch {
    return '';
  }
}

// Runs the jobs two at a time (the build machine has two cores).
async function pool(items, fn, width = 2) {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < items.length) await fn(items[next++]);
  }));
}

const rels = (await walk(CONTENT_DIR)).sort();
const old = new Map();
if (existsSync(STATE)) {
  for (const line of (await fs.readFile(STATE, 'utf8')).split('\n')) {
    const f = line.split('\t');
    // A malformed line only costs a republish of that file.
    if (f.length === 4 && f.every(Boolean)) old.set(f[0], { mode: f[1], src: f[2], out: f[3] });
  }
}

const rows = new Map();
const todo = [];
await pool(rels, async (rel) => {
  const mode = treatment(rel);
  const src = await hashFile(path.join(CONTENT_DIR, rel));
  const prev = old.get(rel);
  const row = { mode, src, out: prev?.out ?? '' };
  rows.set(rel, row);
  if (!prev || prev.mode !== mode || prev.src !== src || (await hashFile(path.join(PUBLIC_DIR, rel))) !== prev.out) {
    todo.push(rel);
  }
}, 4);

if (todo.some((rel) => rows.get(rel).mode !== 'plain') && !existsSync(WBLB)) {
  fail(`the container tool ${WBLB} is missing; build it with 'make tools'`);
}

await pool(todo, async (rel) => {
  const row = rows.get(rel);
  const src = path.join(CONTENT_DIR, rel);
  const out = path.join(PUBLIC_DIR, rel);
  await fs.mkdir(path.dirname(out), { recursive: true });
  const bytes = await fs.readFile(src);
  const alreadySealed = bytes.subarray(0, 4).toString('latin1') === 'WBLB';
  if (row.mode !== 'plain' && !alreadySealed) {
    try {
      await run(WBLB, ['seal', src, out]);
    } catch (err) {
      fail(`sealing ${rel} failed: ${(err.stderr || err.message).trim()}`);
    }
  } else {
    // Plain files, and files the generator already sealed, are copied as they are.
    const tmp = path.join(path.dirname(out), `.${path.basename(out)}.tmp-${process.pid}`);
    try {
      await fs.writeFile(tmp, bytes);
      await fs.rename(tmp, out);
    } catch (err) {
      await fs.rm(tmp, { force: true });
      fail(`copying ${rel} failed: ${err.message}`);
    }
  }
  row.out = await hashFile(out);
});

// Mirror: remove what this step published before and whose source has gone.
let removed = 0;
for (const rel of old.keys()) {
  if (rows.has(rel)) continue;
  await fs.rm(path.join(PUBLIC_DIR, rel), { force: true });
  removed++;
  for (let dir = path.dirname(path.join(PUBLIC_DIR, rel)); dir.startsWith(PUBLIC_DIR + path.sep); dir = path.dirname(dir)) {
    try {
      await fs.rmdir(dir);
    } catch {
      break; // not empty (or already gone)
    }
  }
}

const state = rels.map((rel) => {
  const r = rows.get(rel);
  return `${rel}\t${r.mode}\t${r.src}\t${r.out}\n`;
}).join('');
await fs.writeFile(`${STATE}.tmp-${process.pid}`, state);
await fs.rename(`${STATE}.tmp-${process.pid}`, STATE);

const sealed = rels.filter((rel) => rows.get(rel).mode !== 'plain').length;
console.log(`publish-content: ${rels.length} files (${sealed} sealed, ${rels.length - sealed} plain): ` +
  `${todo.length} updated, ${removed} removed`);
JS
# The published tree is now what the state says: remember its fingerprint for the quick path.
"$ROOT/scripts/fingerprint.sh" "$CONTENT_DIR" "$PUBLIC_DIR" "$STATE" > "$STATE.quick"
