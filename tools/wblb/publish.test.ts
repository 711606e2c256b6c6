// The content publishing step (scripts/public.d/90-publish-content.sh) run on a small content tree.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { isContainer, openContainer, sealContainer } from '../../library/container';

const ROOT = resolve(__dirname, '../..');
const SCRIPT = join(ROOT, 'scripts/public.d/90-publish-content.sh');
const WBLB = join(ROOT, 'build/cmake/tools/wblb');

// Served path → whether it is published sealed.
const CONTENT: [string, boolean][] = [
  ['opening/opening-bear.glb', true],
  ['library/manifest.json', false],
  ['library/characters/banana.glb', true],
  ['library/accessories/Head-1/Cowboy hat high.glb', true],
  ['library/backgrounds/virtual/beach.png', true],
  ['library/thumbnails/characters/banana.png', false],
  ['builder/bodies/round.glb', true],
  ['builder/textures/apple.jpg', true],
  ['builder/fur/1.jpg', true],
  ['builder/thumbs/bodies/round.png', false],
  ['builder/thumbs/fur/1.png', false],
  ['face-pieces/eyes/base-left.svg', false],
  ['brand/wobblet-icon.png', false],
];
const SEALED = CONTENT.filter(([, sealed]) => sealed).length;

describe('publishing the generated content', () => {
  let dir: string;
  let content: string;
  let pub: string;
  const run = (env: Record<string, string> = {}) =>
    execFileSync('bash', [SCRIPT], {
      encoding: 'utf8',
      env: { ...process.env, CONTENT_DIR: content, PUBLIC_DIR: pub, PUBLISH_STATE: join(dir, 'state.tsv'), WBLB, ...env },
    });
  const write = (root: string, rel: string, body: string | Uint8Array) => {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), body);
  };
  const published = (rel: string) => readFileSync(join(pub, rel));

  beforeEach(() => {
    expect(existsSync(WBLB), `${WBLB} is missing: run "make tools" first`).toBe(true);
    dir = mkdtempSync(join(tmpdir(), 'publish-'));
    content = join(dir, 'content');
    pub = join(dir, 'public');
    for (const [rel] of CONTENT) write(content, rel, `source of ${rel}`);
    // Another step's file: never touched.
    write(pub, 'mediapipe/face_landmarker.task', 'tracker');
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  it('seals models and pictures of the library, opening and builder, and copies the rest', async () => {
    expect(run()).toContain(
      `${CONTENT.length} files (${SEALED} sealed, ${CONTENT.length - SEALED} plain): ${CONTENT.length} updated, 0 removed`,
    );
    for (const [rel, sealed] of CONTENT) {
      const bytes = new Uint8Array(published(rel));
      expect(isContainer(bytes), rel).toBe(sealed);
      expect(new TextDecoder().decode(await openContainer(bytes)), rel).toBe(`source of ${rel}`);
    }
    expect(published('mediapipe/face_landmarker.task').toString()).toBe('tracker');
  });

  it('copies a file the generator already sealed as it is', async () => {
    const presealed = await sealContainer(new TextEncoder().encode('sealed by the generator'));
    write(content, 'library/characters/pickle.glb', presealed);
    run();
    expect(new Uint8Array(published('library/characters/pickle.glb'))).toEqual(presealed);
  });

  it('keeps identical bytes on a rebuild and re-seals only what changed', () => {
    run();
    const before = new Map(CONTENT.map(([rel]) => [rel, published(rel)]));
    const mtime = statSync(join(pub, 'library/characters/banana.glb')).mtimeMs;
    expect(run()).toContain('0 updated, 0 removed');
    for (const [rel] of CONTENT) expect(published(rel).equals(before.get(rel)!), rel).toBe(true);
    expect(statSync(join(pub, 'library/characters/banana.glb')).mtimeMs).toBe(mtime);

    // A changed source, a damaged published copy and a deleted published copy are republished.
    write(content, 'opening/opening-bear.glb', 'a new bear');
    writeFileSync(join(pub, 'builder/bodies/round.glb'), 'damaged');
    rmSync(join(pub, 'brand/wobblet-icon.png'));
    expect(run()).toContain('3 updated, 0 removed');
    expect(published('library/characters/banana.glb').equals(before.get('library/characters/banana.glb')!)).toBe(true);
    expect(published('opening/opening-bear.glb').equals(before.get('opening/opening-bear.glb')!)).toBe(false);
    expect(isContainer(new Uint8Array(published('builder/bodies/round.glb')))).toBe(true);
    expect(published('brand/wobblet-icon.png').toString()).toBe('source of brand/wobblet-icon.png');

    // A new key re-seals every sealed file.
    expect(run({ WOBBLET_CONTAINER_KEY: 'ab'.repeat(32) })).toContain(`${SEALED} updated, 0 removed`);
  });

  it('removes what it published when the source goes, and nothing else', () => {
    run();
    rmSync(join(content, 'library/accessories'), { recursive: true });
    rmSync(join(content, 'brand/wobblet-icon.png'));
    expect(run()).toContain('0 updated, 2 removed');
    expect(existsSync(join(pub, 'library/accessories'))).toBe(false);
    expect(existsSync(join(pub, 'brand'))).toBe(false);
    expect(existsSync(join(pub, 'library/characters/banana.glb'))).toBe(true);
    expect(published('mediapipe/face_landmarker.task').toString()).toBe('tracker');
  });

  it('does nothing when there is no content yet', () => {
    rmSync(content, { recursive: true });
    expect(run()).toContain('no generated content yet');
    expect(published('mediapipe/face_landmarker.task').toString()).toBe('tracker');
    expect(existsSync(join(dir, 'state.tsv'))).toBe(false);
  });
});
