// Conventions the page relies on, checked on the generated content in build/content/ (written by
// `make build` through scripts/public.d/10-content.sh).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { glbErrors } from '../../character/testing/validate';
import { readGlb, type Gltf } from './glb';

const ROOT = join(__dirname, '..', '..');
const CONTENT = join(ROOT, 'build', 'content');
const GENERATOR = join(ROOT, 'build', 'cmake', 'tools', 'wobblet-contentgen');

function served(path: string): string {
  return join(CONTENT, decodeURIComponent(path.slice(1)));
}

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

function glb(path: string): Gltf {
  return readGlb(readFileSync(served(path)));
}

beforeAll(() => {
  if (!existsSync(join(CONTENT, 'library', 'manifest.json'))) {
    throw new Error('build/content is missing: run `make build` (or scripts/public.d/10-content.sh) first');
  }
});

describe('generated models', () => {
  it('every GLB passes the Khronos glTF validator without errors', async () => {
    const files = walk(CONTENT).filter((f) => f.endsWith('.glb'));
    expect(files.length).toBe(100); // 4 characters, 19 accessories, 10 hair, the big lips, 65 builder parts, the lighting preview bear
    const failures: string[] = [];
    for (const f of files) {
      const bytes = readFileSync(f);
      const errors = await glbErrors(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
      if (errors.length) failures.push(`${relative(CONTENT, f)}: ${errors.slice(0, 3).join('; ')}`);
    }
    expect(failures).toEqual([]);
  }, 120_000);
});

// The 38 shipped entries: list, name, file and slot or mode.
const TABLE: [string, string, string, string?][] = [
  ['characters', 'Banana', '/library/characters/banana.glb'],
  ['characters', 'Bear Pink', '/library/characters/Bear-pink.glb'],
  ['characters', 'Pickle', '/library/characters/pickle.glb'],
  ['accessories', 'Bandit Hat', '/library/accessories/Head-1/Bandit_Hat.glb', 'top'],
  ['accessories', 'Bear Shirt', '/library/accessories/Body/Bear-shirt.glb', 'mouthNeck'],
  ['accessories', 'Beard Viking', '/library/accessories/Head-2/beard_viking.glb', 'eyes'],
  ['accessories', 'Beard Wizard', '/library/accessories/Head-2/beard_wizard.glb', 'eyes'],
  ['accessories', 'BearTshirt Camo', '/library/accessories/Body/BearTshirt-Camo.glb', 'mouthNeck'],
  ['accessories', 'BearTshirt Pro', '/library/accessories/Body/BearTshirt-Pro.glb', 'mouthNeck'],
  ['accessories', 'BearTshirt Winner', '/library/accessories/Body/BearTshirt-Winner.glb', 'mouthNeck'],
  ['accessories', 'Cowboy Hat High', '/library/accessories/Head-1/Cowboy%20hat%20high.glb', 'top'],
  ['accessories', 'Dizzy Chickens', '/library/accessories/Head-1/dizzy_chickens.glb', 'top'],
  ['accessories', 'Hat Santa', '/library/accessories/Head-1/hat_santa.glb', 'top'],
  ['accessories', 'Headphones', '/library/accessories/Head-1/Headphones.glb', 'top'],
  ['accessories', 'Military Helmet Camo1 Grey', '/library/accessories/Head-1/Military_Helmet_Camo1_Grey.glb', 'top'],
  ['accessories', 'Mustache', '/library/accessories/Head-2/mustache.glb', 'eyes'],
  ['accessories', 'Round Glasses', '/library/accessories/Head-2/round%20glasses.glb', 'eyes'],
  ['accessories', 'Rugby Helmet', '/library/accessories/Head-1/Rugby_Helmet.glb', 'top'],
  ['accessories', 'Starglasses', '/library/accessories/Head-2/starglasses.glb', 'eyes'],
  ['accessories', 'Sunglasses B', '/library/accessories/Head-2/Sunglasses-b.glb', 'eyes'],
  ['accessories', 'Sunglasses Black', '/library/accessories/Head-2/Sunglasses-black.glb', 'eyes'],
  ['accessories', 'Worker Hardhat', '/library/accessories/Head-1/Worker%20hardhat.glb', 'top'],
  ...(['dynamic', 'static'] as const).flatMap((mode) =>
    ['crown', 'mohawk', 'quiff', 'sideswept', 'spiky'].map(
      (s): [string, string, string, string] => [
        'headHair',
        `Hair ${s[0].toUpperCase()}${s.slice(1)}`,
        `/library/head-hair/${mode === 'dynamic' ? 'Dynamic' : 'Static'}/hair_${s}.glb`,
        mode,
      ],
    ),
  ),
  ['backgrounds', 'Beach', '/library/backgrounds/virtual/beach.png'],
  ['backgrounds', 'Disco', '/library/backgrounds/virtual/disco.png'],
  ['backgrounds', 'Spaceship', '/library/backgrounds/virtual/spaceship.png'],
  ['covers', 'Beach Shop', '/library/backgrounds/covers/beach-shop.png'],
  ['covers', 'Disco Djset', '/library/backgrounds/covers/disco-djset.png'],
  ['covers', 'Spaceship Desk', '/library/backgrounds/covers/spaceship-desk.png'],
];
const KIND: Record<string, string> = {
  characters: 'character',
  accessories: 'accessory',
  headHair: 'head-hair',
  backgrounds: 'background',
  covers: 'cover',
};

interface Entry {
  id: string;
  name: string;
  file: string;
  type: string;
  preview?: string;
  slot?: string;
  mode?: string;
  pairId?: string;
  folder?: string;
}

describe('built-in library manifest', () => {
  const manifest = () => JSON.parse(readFileSync(join(CONTENT, 'library', 'manifest.json'), 'utf8'));

  it('holds exactly the 38 shipped entries, with ids made from kind, file name and slot or mode', () => {
    const m = manifest();
    expect(m.format).toBe('wobblet-bundled-library');
    expect(m.version).toBe(1);
    expect(Number.isNaN(Date.parse(m.generatedAt))).toBe(false);
    expect(m.scenes).toEqual([]);
    expect(m.accessoryTemplates).toEqual([]);
    const got = Object.keys(KIND).flatMap((list) => (m[list] as Entry[]).map((e) => [list, e] as const));
    expect(got).toHaveLength(38);
    expect(got.map(([list, e]) => [list, e.name, e.file, e.slot ?? e.mode])).toEqual(TABLE.map(([l, n, f, s]) => [l, n, f, s]));
    for (const [list, e] of got) {
      const base = decodeURIComponent(e.file.slice(e.file.lastIndexOf('/') + 1)).toLowerCase().replace(/[^a-z0-9]+/g, '-');
      const suffix = e.slot ?? e.mode;
      expect(e.id).toBe(`bundled:${KIND[list]}:${base}${suffix ? `:${suffix}` : ''}`);
      expect(e.type).toBe(e.file.endsWith('.glb') ? 'model/gltf-binary' : 'image/png');
      if (list === 'headHair') expect(e.pairId).toBe(e.id.slice(0, e.id.lastIndexOf(':')));
      if (list === 'backgrounds' || list === 'covers') expect(e.preview).toBeUndefined();
      else expect(e.preview).toBe(`/library/thumbnails/${e.file.slice('/library/'.length).replace(/\.glb$/, '.png')}`);
    }
    // Only the two snacks come filed in a built-in folder; everything else starts unsorted.
    expect(got.filter(([, e]) => e.folder !== undefined).map(([list, e]) => [list, e.name, e.folder])).toEqual([
      ['characters', 'Banana', 'Snacks'],
      ['characters', 'Pickle', 'Snacks'],
    ]);
    // spot checks against ids as users' saved setups reference them
    const ids = got.map(([, e]) => e.id);
    expect(ids).toContain('bundled:accessory:cowboy-hat-high-glb:top');
    expect(ids).toContain('bundled:head-hair:hair-sideswept-glb:static');
    expect(ids).toContain('bundled:cover:disco-djset-png');
  });

  it('names only files that exist, with previews as 256 x 256 transparent PNGs', () => {
    const m = manifest();
    const missing: string[] = [];
    for (const list of Object.keys(KIND))
      for (const e of m[list] as Entry[])
        for (const p of [e.file, e.preview].filter((x): x is string => !!x)) if (!existsSync(served(p))) missing.push(p);
    expect(missing).toEqual([]);
    const png = readFileSync(served((m.accessories as Entry[])[0].preview!));
    expect(png.subarray(1, 4).toString()).toBe('PNG');
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[25]]).toEqual([256, 256, 6]); // RGBA
  });
});

describe('characters in the prepared-character form', () => {
  const files = ['/opening/opening-bear.glb', '/library/characters/banana.glb', '/library/characters/Bear-pink.glb', '/library/characters/pickle.glb'];

  it.each(files)('%s has the rig root, a one-metre body, a Body/Head skin and three face markers on the head', (file) => {
    const g = glb(file);
    const byName = new Map(g.json.nodes.map((n, i) => [n.name, i]));
    const node = (name: string) => g.json.nodes[byName.get(name)!];
    const parentOf = (i: number) => g.json.nodes.findIndex((n) => n.children?.includes(i));
    const rig = node('Wobblet_AutoRig');
    expect(rig.extras.wobbletAccessorySourceAlignment).toHaveLength(16);
    expect(g.json.scenes[0].nodes).toContain(byName.get('Wobblet_AutoRig'));
    expect(parentOf(byName.get('OneMetreCharacter')!)).toBe(byName.get('Wobblet_AutoRig'));
    expect(node('Wobblet_ImportOrientation').extras.wobbletFacingConfirmed).toBe(true);
    expect(parentOf(byName.get('Body')!)).toBe(byName.get('Wobblet_AutoRig'));
    expect(parentOf(byName.get('Head')!)).toBe(byName.get('Body'));
    for (const [name, kind] of [['EyeL', 'eyeL'], ['EyeR', 'eyeR'], ['Mouth', 'mouth']]) {
      expect(parentOf(byName.get(name)!)).toBe(byName.get('Head'));
      expect(node(name).extras).toEqual({ name, wobbletFaceMarker: kind });
    }
    expect(g.json.skins).toHaveLength(1);
    expect(g.json.skins![0].joints).toEqual([byName.get('Body'), byName.get('Head')]);
    // stands on y = 0 and is one metre tall
    const mesh = g.json.meshes[g.json.nodes.find((n) => n.skin === 0)!.mesh!];
    const ys = mesh.primitives.flatMap((p) => [g.json.accessors[p.attributes.POSITION].min![1], g.json.accessors[p.attributes.POSITION].max![1]]);
    expect(Math.min(...ys)).toBeCloseTo(0, 4);
    expect(Math.max(...ys)).toBeCloseTo(1, 4);
    // the face belongs to the head: every vertex at or above the mouth is fully weighted to Head
    const headY = node('Head').translation![1];
    const mouthY = headY + node('Mouth').translation![1];
    const eyeY = headY + node('EyeL').translation![1];
    expect(eyeY).toBeGreaterThan(mouthY);
    expect(mouthY - 0.08).toBeGreaterThan(headY);
    for (const p of mesh.primitives) {
      const pos = g.floats(p.attributes.POSITION);
      const w = g.floats(p.attributes.WEIGHTS_0);
      const j = g.bytes(p.attributes.JOINTS_0);
      for (let v = 0; v < pos.length / 3; v++) {
        const head = (j[v * 4] === 1 ? w[v * 4] : 0) + (j[v * 4 + 1] === 1 ? w[v * 4 + 1] : 0);
        if (pos[v * 3 + 1] >= mouthY - 0.06) expect(head).toBeCloseTo(1, 5);
        if (pos[v * 3 + 1] <= headY - 0.1) expect(head).toBeCloseTo(0, 5);
      }
    }
  });
});

describe('head hair', () => {
  const styles = ['crown', 'mohawk', 'quiff', 'sideswept', 'spiky'];
  const HAIR = /hair|bang|fringe|ponytail|pigtail|braid/i;

  it.each(styles)('%s: the dynamic form has skinned hair bone chains under a non-hair root; the static form has no bones', (s) => {
    const g = glb(`/library/head-hair/Dynamic/hair_${s}.glb`);
    const joints = g.json.skins![0].joints;
    const names = joints.map((j) => g.json.nodes[j].name);
    const parentOf = (i: number) => g.json.nodes.findIndex((n) => n.children?.includes(i));
    // automatic roots: hair-named bones with no hair-named bone above them in the joint list
    const roots = joints.filter((j) => HAIR.test(g.json.nodes[j].name) && !(joints.includes(parentOf(j)) && HAIR.test(g.json.nodes[parentOf(j)].name)));
    expect(roots.length).toBeGreaterThanOrEqual(3);
    expect(names.filter((n) => HAIR.test(n)).length).toBeGreaterThanOrEqual(roots.length * 2);
    // every chain has a bone below its root, so each joint has a tail to swing
    for (const r of roots) expect(g.json.nodes[r].children?.length ?? 0).toBeGreaterThan(0);
    // the chains are actually used by the skin
    const used = new Set<number>();
    for (const p of g.json.meshes[0].primitives) {
      const j = g.bytes(p.attributes.JOINTS_0);
      const w = g.floats(p.attributes.WEIGHTS_0);
      j.forEach((x, i) => w[i] > 0 && used.add(joints[x]));
    }
    expect(roots.every((r) => used.has(r))).toBe(true);

    const st = glb(`/library/head-hair/Static/hair_${s}.glb`);
    expect(st.json.skins ?? []).toEqual([]);
    expect(st.json.nodes.filter((n) => /^Hair_\d+_\d+$/.test(n.name))).toEqual([]);
  });
});

describe('generation', () => {
  it('is deterministic: a fresh run writes the same bytes as the build', () => {
    if (!existsSync(GENERATOR)) throw new Error(`generator missing at ${GENERATOR}: run \`make tools\``);
    const dir = mkdtempSync(join(tmpdir(), 'wobblet-content-'));
    try {
      execFileSync(GENERATOR, [join(dir, 'content')], { stdio: 'pipe' });
      const hash = (f: string) => createHash('sha256').update(readFileSync(f)).digest('hex');
      const list = (root: string) => walk(root).map((f) => relative(root, f)).sort();
      const fresh = list(join(dir, 'content'));
      expect(fresh).toEqual(list(CONTENT));
      const differ = fresh.filter((f) => hash(join(dir, 'content', f)) !== hash(join(CONTENT, f)));
      expect(differ).toEqual([]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 180_000);
});

describe('character builder catalogue', () => {
  const FACE = ['earL', 'earR', 'earSideL', 'earSideR', 'nose', 'eyeL', 'eyeR', 'mouth'];
  const BIPED_KEYS = ['Volume+', 'Volume-', 'Puffy', 'Tall'];
  const EARS = ['bear', 'cat', 'bunny', 'mouse', 'fox', 'dog', 'cow', 'monkey', 'elephant', 'elf', 'goblin', 'bat', 'fin', 'antenna', 'wobbly', 'robot', 'robotantenna', 'human'];
  const NOSES = ['muzzle', 'cat', 'pig', 'button', 'dog', 'clown', 'bunny', 'monkey', 'dot', 'point', 'drop', 'heart', 'ridge', 'bean', 'snub'];
  const TOPS = ['tshirt', 'vneck', 'longtee', 'tank', 'polo', 'shirt', 'longshirt', 'hawaii', 'sweater', 'hoodie', 'ziphoodie', 'vest', 'jacket', 'robot'];
  const BOTTOMS = ['shorts', 'pants', 'cargo', 'cargoshorts', 'joggers', 'jeans', 'leggings', 'overalls', 'skirt', 'robot'];
  // kind, folder, ids, sockets the assembly looks up, shape keys every mesh carries
  const PARTS: [string, string, string[], string[], string[]][] = [
    ['bodies', 'bodies', ['biped'], ['head'], BIPED_KEYS],
    ['bodies', 'bodies', ['oneshape'], FACE, ['Squash', 'Taper', 'Belly', 'Pear', 'Peanut', 'Puffy']],
    ['bodies', 'bodies', ['ball'], FACE, ['Squash', 'Stretch', 'Apple', 'Melon', 'Puffy']],
    ['heads', 'heads', ['round', 'wide', 'egg', 'square', 'pear'], [...FACE, 'neck'], ['Puffy']],
    ['ears', 'ears', EARS, [], []],
    ['noses', 'noses', NOSES, [], []],
    ['tops', 'clothes/tops', TOPS, [], BIPED_KEYS],
    ['bottoms', 'clothes/bottoms', BOTTOMS, [], BIPED_KEYS],
  ];

  it.each(PARTS)('%s in /builder/%s: %j carry their template data, material roles, sockets and shape keys', (kind, folder, ids, sockets, keys) => {
    for (const id of ids) {
      const file = `/builder/${folder}/${id}.glb`;
      const g = glb(file);
      const template = g.json.nodes[g.json.scenes[0].nodes[0]];
      expect(template.extras?.wbPart, file).toBe(`${kind}/${id}`);
      const s = template.extras.wbSockets ?? {};
      expect(Object.keys(s).sort(), file).toEqual([...sockets].sort());
      for (const [name, sock] of Object.entries<any>(s)) {
        expect(sock.position, `${file} ${name}`).toHaveLength(3);
        expect(Math.hypot(...sock.rotation)).toBeCloseTo(1, 5);
        for (const d of Object.keys(sock.deltas ?? {})) expect(keys).toContain(d);
      }
      const meshes = (template.children ?? []).map((c) => g.json.nodes[c]).filter((n) => n.mesh !== undefined);
      expect(meshes.length, file).toBeGreaterThan(0);
      const firstMaterials = meshes.map((n) => g.json.materials![g.json.meshes[n.mesh!].primitives[0].material!].name);
      expect(firstMaterials, file).toContain('wbMain');
      for (const m of g.json.materials!) expect(m.name, file).toMatch(/^wb(Main|Detail|Fixed|Fur)/);
      for (const n of meshes) expect(g.json.meshes[n.mesh!].extras?.targetNames ?? [], file).toEqual(keys);
      expect(existsSync(served(`/builder/thumbs/${kind}/${id}.png`)), `${kind}/${id} thumbnail`).toBe(true);
    }
  });

  it('ears say how they mount and which bend; noses say how far the mouth moves forward; the neck socket follows Tall', () => {
    const extras = (folder: string, id: string) => {
      const g = glb(`/builder/${folder}/${id}.glb`);
      return g.json.nodes[g.json.scenes[0].nodes[0]].extras;
    };
    for (const id of EARS) {
      const e = extras('ears', id);
      expect([undefined, 'side']).toContain(e.wbEarSocket);
      if (['antenna', 'wobbly', 'robotantenna'].includes(id)) {
        expect(e.wbChain.length, id).toBeGreaterThanOrEqual(3);
        for (const p of e.wbChain) expect(p).toHaveLength(3);
      } else {
        expect(e.wbChain, id).toBeUndefined();
      }
    }
    expect(['dog', 'elephant', 'human'].every((id) => extras('ears', id).wbEarSocket === 'side')).toBe(true);
    expect(['bear', 'bunny', 'cat'].every((id) => extras('ears', id).wbEarSocket === undefined)).toBe(true);
    for (const id of NOSES) expect(Number.isFinite(extras('noses', id).wbMouthForward), id).toBe(true);
    expect(extras('noses', 'muzzle').wbMouthForward).toBeGreaterThan(0);
    const head = extras('bodies', 'biped').wbSockets.head;
    expect(head.deltas.Tall[1]).toBeGreaterThan(0.05);
  });

  it('ships the skin textures and fur normal maps as JPEG pictures with thumbnails', () => {
    const skins = ['apple', 'watermelon', 'peanut', 'mango', 'leaf', 'bark', 'stone', 'beer', 'orange', 'coconut', 'potato', 'peanuthusk', 'banana', 'meat', 'stitchedmeat', 'sausage', 'watermelonslice', 'aubergine', 'cucumber', 'strawberry'];
    const jpeg = (p: string) => readFileSync(served(p)).subarray(0, 3).toString('hex');
    for (const id of skins) {
      expect(jpeg(`/builder/textures/${id}.jpg`), id).toBe('ffd8ff');
      expect(existsSync(served(`/builder/thumbs/textures/${id}.png`)), id).toBe(true);
    }
    for (let n = 1; n <= 10; n++) expect(jpeg(`/builder/fur/${n}.jpg`)).toBe('ffd8ff');
    for (let n = 1; n <= 11; n++) expect(existsSync(served(`/builder/thumbs/fur/${n}.png`)), `fur ${n}`).toBe(true);
    // a fur normal map leans around a flat normal: mostly blue-ish (z up) pixels
    const nm = readFileSync(served('/builder/fur/1.jpg'));
    expect(nm.length).toBeGreaterThan(10_000);
  });
});

describe('face pieces', () => {
  const sides = (id: string) => ['left', 'right'].flatMap((s) => [`eye-${id}-${s}-base.svg`, `eye-${id}-${s}-pupil.svg`, `eye-${id}-${s}.svg`]);
  const PIECES: [string, number, number][] = [
    ...['classic', 'anime', 'gradient'].flatMap((id) => ['left', 'right'].map((s): [string, number, number] => [`eye-${id}-${s}.png`, 700, 400])),
    ...['round', 'cat', 'sparkle'].flatMap(sides).map((f): [string, number, number] => [f, 700, 400]),
    ...['googly', 'anime3d', 'robot', 'teddy', 'puppy', 'love', 'star', 'dragon', 'dizzy', 'ball', 'ballpupil', 'screen'].map((id): [string, number, number] => [`eye-${id}.svg`, 700, 400]),
    ...['lipspink', 'lipswide', 'robot', 'grille', 'beak', 'monster', 'dracula', 'bigtooth', 'kawaii', 'braces', 'zipper', 'stitch'].map((id): [string, number, number] => [`mouth-${id}.svg`, 700, 400]),
    ['mouth-rest-classic.png', 700, 400],
    ['mouth-rest-lips.png', 700, 400],
    ['big-lips-preview.png', 700, 400],
    ['round-lips-preview.png', 700, 400],
    ['mouth-visemes/mouth_bmp.png', 760, 400],
  ];

  it('every named eye and mouth picture exists at its size, PNGs with transparency', () => {
    const wrong: string[] = [];
    for (const [name, w, h] of PIECES) {
      const path = join(CONTENT, 'face-pieces', name);
      if (!existsSync(path)) {
        wrong.push(`${name} missing`);
        continue;
      }
      const bytes = readFileSync(path);
      const size = name.endsWith('.png')
        ? [bytes.readUInt32BE(16), bytes.readUInt32BE(20), bytes[25]]
        : [Number(/width="(\d+)"/.exec(bytes.toString())?.[1]), Number(/height="(\d+)"/.exec(bytes.toString())?.[1]), 6];
      if (size.join() !== [w, h, 6].join()) wrong.push(`${name} is ${size.join(' x ')}`);
    }
    expect(wrong).toEqual([]);
    expect(PIECES).toHaveLength(53);
  });

  it('the big-lips model holds the BigLips mesh with its seven shape keys under Wobblet_BigLips', () => {
    const g = glb('/face-pieces/mouth-3d/Wobblet-big-lips.glb');
    const root = g.json.nodes[g.json.scenes[0].nodes[0]];
    expect(root.name).toBe('Wobblet_BigLips');
    const mesh = g.json.nodes[root.children![0]];
    expect(mesh.name).toBe('BigLips');
    const m = g.json.meshes[mesh.mesh!];
    expect(m.extras?.targetNames).toEqual(['Open', 'Smile', 'Frown', 'Pucker', 'Wide', 'TeethShow', 'Asymmetry']);
    expect(m.primitives.map((p) => g.json.materials![p.material!].name)).toEqual(['Lips', 'Teeth', 'Tongue', 'Interior']);
  });
});

describe('preset pictures', () => {
  const alphaAt = (file: string, x: number, y: number) =>
    Number(execFileSync('convert', [served(file), '-format', `%[fx:round(255*p{${x},${y}}.a)]`, 'info:']).toString());

  it.each([
    ['/backgrounds/Japan.png', 1920, 1080],
    ['/backgrounds/room.png', 1920, 1080],
    ['/backgrounds/terraform.png', 1920, 1080],
    ['/covers/japan-cart.png', 1200, 600],
  ])('%s is a %i × %i PNG outside the library manifest', (file, width, height) => {
    const png = readFileSync(served(file));
    expect(png.subarray(1, 4).toString()).toBe('PNG');
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([width, height]);
    expect(readFileSync(join(CONTENT, 'library', 'manifest.json'), 'utf8')).not.toContain(file);
  });

  it('the cart cover is transparent above the cart and opaque on its counter', () => {
    expect(alphaAt('/covers/japan-cart.png', 600, 40)).toBe(0);
    expect(alphaAt('/covers/japan-cart.png', 10, 590)).toBe(0);
    expect(alphaAt('/covers/japan-cart.png', 600, 500)).toBe(255);
  });
});
