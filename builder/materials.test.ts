import { createHash } from 'node:crypto';
import { createCanvas, loadImage } from '@napi-rs/canvas';
import { BoxGeometry, BufferAttribute, CylinderGeometry, Group, Mesh, MeshPhysicalMaterial, MeshStandardMaterial, type Texture } from 'three';
import { describe, expect, it, vi } from 'vitest';
import {
  darknessStep,
  FUR_SIZE,
  furHeightField,
  furRampPixels,
  normalPixels,
  parkMiller,
  pictureRampPixels,
  shade,
  weaveHeightField,
  weaveNormalPixels,
  weaveOf,
} from './materialRecipes';
import { BuilderMaterials, TEXTS, cylindricalUvs, type MaterialEnvironment, type MaterialPicture } from './materials';
import { PATTERNS, drawPattern, type PatternContext } from './patterns';

const png = (width: number, height: number, draw?: (ctx: ReturnType<ReturnType<typeof createCanvas>['getContext']>) => void) => {
  const canvas = createCanvas(width, height);
  draw?.(canvas.getContext('2d'));
  return new Blob([new Uint8Array(canvas.toBuffer('image/png'))], { type: 'image/png' });
};

function environment(fetchPicture: (path: string) => Promise<Blob> = async () => png(64, 64)): MaterialEnvironment {
  return {
    createCanvas: (w, h) => createCanvas(w, h) as never,
    fetchPicture,
    async decode(source) {
      const bytes = typeof source === 'string' ? Buffer.from(source.slice(source.indexOf(',') + 1), 'base64') : Buffer.from(await source.arrayBuffer());
      return (await loadImage(bytes)) as unknown as MaterialPicture;
    },
  };
}

const pixelOf = (texture: Texture, x: number, y: number) => {
  const canvas = texture.image as ReturnType<typeof createCanvas>;
  return [...canvas.getContext('2d').getImageData(x, y, 1, 1).data];
};

describe('material recipes', () => {
  it('draws the Park–Miller sequence and shades colours in linear light', () => {
    const rand = parkMiller(1);
    expect(rand()).toBeCloseTo(16806 / 2147483646, 15);
    expect(rand()).toBeCloseTo((282475249 - 1) / 2147483646, 15);
    expect(shade('#808080', 0)).toBe('#808080');
    expect(shade('#3a7bd5', -1)).toBe('#000000');
    expect(shade('#3a7bd5', 1)).toBe('#ffffff');
    // Half way to white in linear light is lighter than the sRGB midpoint.
    expect(shade('#000000', 0.5)).toBe('#bcbcbc');
  });

  it.each([
    ['strength 1.5', 1.5, 8, 0.4],
    ['strength 0.75', 0.75, 4, 0.2],
    ['off', 0, 0, 0],
  ])('fur darkness for %s steps to twentieths', (_what, strength, step, k) => {
    const darkness = Math.min(1, strength / 1.5) * 0.42;
    expect(darknessStep(darkness)).toBe(step);
    // Bare skin (height 0) darkens by k; a full strand stays white.
    const ramp = furRampPixels(new Float32Array([0, 1]), darkness);
    expect(ramp[0]).toBe(Math.round(255 * (1 - k)));
    expect(ramp[4]).toBe(255);
  });

  it('makes a fur height field of many tapered strands in 0..1 that wraps', () => {
    const h = furHeightField();
    expect(h.length).toBe(512 * 512);
    let covered = 0;
    let max = 0;
    for (const v of h) {
      if (v > 0) covered += 1;
      max = Math.max(max, v);
    }
    expect(max).toBeLessThanOrEqual(1);
    expect(max).toBeGreaterThan(0.9);
    expect(covered / h.length).toBeGreaterThan(0.9);
    // Strands cross the edges: the first and last rows both carry fur.
    expect(h.subarray(0, 512).some((v) => v > 0) && h.subarray(511 * 512).some((v) => v > 0)).toBe(true);
  });

  // The generated pictures are part of every saved character's look: a faster loop must give
  // the same bytes.
  it('generates the procedural fur and the weave maps byte for byte as they always were', () => {
    const sha = (a: ArrayBufferView) => createHash('sha256').update(new Uint8Array(a.buffer, a.byteOffset, a.byteLength)).digest('hex');
    const h = furHeightField();
    expect({
      height: sha(h),
      normal: sha(normalPixels(h, FUR_SIZE, 3.2)),
      ramps: [0, 1, 2, 3, 4, 5, 6, 7, 8].map((step) => sha(furRampPixels(h, step / 20))),
      weaves: (['plain', 'twill', 'rib'] as const).map((w) => sha(weaveNormalPixels(w))),
    }).toEqual({
      height: 'fc2f7f0595dd03338f3987247c9eeab1b1c5987f2052dde86c18c2ddbfbabee0',
      normal: '2b488250b9fe172683eb645aba11fce02887881699f3956cc84f0e3afb465763',
      ramps: [
        'f5fb04aa5b882706b9309e885f19477261336ef76a150c3b4d3489dfac3953ec',
        '633a438e73c5b2157864fdc539e6a9d6d71ae5287bd61e2e4f8f7c74e84fdf3d',
        '4350e4571d4bcc6ab513db68aefec9a3c65c919a0d2eb354939d3cc3ed2c5c9c',
        '36b58ae88d43c40023ed0bf4abcdb4a30697a99925e47835627a4f03277bcc45',
        'f86270e95ce442f075fedd546d018bea6f981db6f13779900610401437b5da45',
        '6e37f8c9b9b9cd75eb1c51699937bcad2f30063b17e71a092dcca7ec59ef01fb',
        'f16608189d5a098b94b2afcc00c833b615b6904f4b0c46d59d713956fa99ff17',
        '7404edd57c6fcc011fbd7188700504656ec6844c68e712319608e389649db95a',
        '1748f40a44d07f591633f76dc6cf9db1c0c9097906f765fb58fa8ec00bb320ef',
      ],
      weaves: [
        '07a09aa4dc82f0f3ae682099ceddfd38e1689e03375b66210cf350f63c9d944b',
        '5b2e28aef6939e521a38e7fb831afb02b59a9aca15a7858305cdc178d9d67e08',
        '2e61c562c6eaedfae834c8c34a4073e61d6840be67a4e833d6f8842796262176',
      ],
    });
  });

  it('reads a fur picture ramp from the normal’s z: flat stays white, tilted darkens', () => {
    const flat = [128, 128, 255, 255];
    const tilted = [255, 128, 128, 255];
    const ramp = pictureRampPixels(new Uint8ClampedArray([...flat, ...tilted]), 0.42);
    expect(ramp[0]).toBe(255);
    expect(ramp[4]).toBe(Math.round(255 * (1 - 0.4)));
  });

  it('weaves: plain alternates per cell, twill steps diagonally, rib runs in columns', () => {
    expect([weaveOf('denim'), weaveOf('knit'), weaveOf('stripes')]).toEqual(['twill', 'rib', 'plain']);
    const at = (h: Float32Array, x: number, y: number) => h[y * 256 + x];
    const plain = weaveHeightField('plain');
    // Cell centres: the warp rides on top in even cells (height 1), under in odd ones (0.55 + …).
    expect(at(plain, 4, 4)).toBeCloseTo(1, 5);
    expect(at(plain, 12, 4)).toBeCloseTo(1, 5);
    expect(at(plain, 4, 0)).toBeCloseTo(0.55, 5);
    expect(at(plain, 12, 0)).toBeCloseTo(0, 5);
    const twill = weaveHeightField('twill');
    for (let j = 0; j < 8; j += 1) expect(at(twill, 8 * j + 4, 8 * j + 0)).toBeCloseTo(0.55, 5);
    const rib = weaveHeightField('rib');
    expect(at(rib, 0, 40)).toBe(0);
    expect(at(rib, 8, 40)).toBeGreaterThan(0.4);
  });
});

describe('patterns', () => {
  const draw = (pattern: (typeof PATTERNS)[number], m: string, d: string) => {
    const canvas = createCanvas(256, 256);
    const drawn = drawPattern(canvas.getContext('2d') as unknown as PatternContext, pattern, m, d);
    return { drawn, data: canvas.getContext('2d').getImageData(0, 0, 256, 256).data };
  };
  const colourAt = (data: Uint8ClampedArray, x: number, y: number) => [...data.subarray((y * 256 + x) * 4, (y * 256 + x) * 4 + 3)];

  it('draws every pattern the same way twice, and plain not at all', () => {
    for (const pattern of PATTERNS) {
      const a = draw(pattern, '#a84d6b', '#f6c445');
      expect(a.drawn).toBe(pattern !== 'plain');
      if (pattern === 'plain') continue;
      expect(Buffer.from(draw(pattern, '#a84d6b', '#f6c445').data).equals(Buffer.from(a.data)), pattern).toBe(true);
    }
  });

  it.each([
    ['stripes', 10, 10, 'main'],
    ['stripes', 10, 60, 'detail'],
    ['checks', 60, 60, 'detail'],
    ['checks', 200, 60, 'main'],
    ['dots', 64, 64, 'detail'],
    ['dots', 192, 192, 'detail'],
    ['dots', 128, 10, 'main'],
  ] as const)('%s at (%i, %i) shows the %s colour', (pattern, x, y, which) => {
    const { data } = draw(pattern, '#204060', '#f0d000');
    expect(colourAt(data, x, y)).toEqual(which === 'main' ? [0x20, 0x40, 0x60] : [0xf0, 0xd0, 0x00]);
  });

  it('gives a knit with two equal colours no band', () => {
    const band = (m: string, d: string) => colourAt(draw('knit', m, d).data, 2, 128);
    expect(band('#a84d6b', '#a84d6b')).not.toEqual([0xf6, 0xc4, 0x45]);
    expect(band('#a84d6b', '#f6c445')).toEqual([0xf6, 0xc4, 0x45]);
  });
});

describe('builder materials', () => {
  const part = (...names: string[]) => {
    const group = new Group();
    for (const name of names) group.add(new Mesh(new BoxGeometry(1, 1, 1), new MeshStandardMaterial({ name, color: '#123456' })));
    return group;
  };
  const materialNamed = (node: Group, name: string) => {
    let found: MeshStandardMaterial | undefined;
    node.traverse((o) => {
      const m = (o as Mesh).material as MeshStandardMaterial | undefined;
      if (m?.name === name) found = m;
    });
    return found!;
  };

  it.each([
    ['main colour', null, null, { wbMain: '#ff0000', wbDetail: '#123456', wbFixed: '#123456' }],
    ['main and detail', '#00ff00', null, { wbMain: '#ff0000', wbDetail: '#00ff00', wbFixed: '#123456' }],
    ['picture', '#00ff00', 'picture', { wbMain: '#ffffff', wbDetail: '#00ff00', wbFixed: '#123456' }],
  ])('colours a part: %s', (_what, detail, picture, colours) => {
    const materials = new BuilderMaterials(environment());
    const node = part('wbMain_body', 'wbDetail_inner', 'wbFixed_eye');
    const map = picture ? materials.patternPicture('stripes', '#ff0000', '#00ff00') : null;
    materials.colourPart(node, '#ff0000', detail, 0.3, map, 0.1);
    const main = materialNamed(node, 'wbMain_body');
    const inner = materialNamed(node, 'wbDetail_inner');
    const fixed = materialNamed(node, 'wbFixed_eye');
    expect([main, inner, fixed].map((m) => `#${m.color.getHexString()}`)).toEqual([colours.wbMain, colours.wbDetail, colours.wbFixed]);
    expect(main.map).toBe(map);
    expect(inner.map).toBeNull();
    expect([main.roughness, main.metalness, fixed.roughness]).toEqual([0.3, 0.1, 1]);
    expect(inner.roughness).toBe(detail ? 0.3 : 1);
  });

  it('wraps cylindrical coordinates n times around and once per tile upward', () => {
    const geometry = cylindricalUvs(new CylinderGeometry(1, 1, 2, 32, 1), 0.5);
    const uv = geometry.getAttribute('uv');
    const us = Array.from({ length: uv.count }, (_, i) => uv.getX(i));
    const vs = Array.from({ length: uv.count }, (_, i) => uv.getY(i));
    // π × (2 + 2) / 2 ÷ 0.5 = 12.57 → 13 repeats around; y from −1 to 1 → v from −2 to 2.
    expect(Math.max(...us)).toBeCloseTo(13, 1);
    expect([Math.min(...vs), Math.max(...vs)]).toEqual([-2, 2]);
  });

  it('keeps a skin texture under fur and tiles the fur relative to the skin', async () => {
    const materials = new BuilderMaterials(environment());
    const body = part('wbMain_body', 'wbFur_tuft');
    body.scale.setScalar(2);
    const skin = await materials.loadSkinTexture('apple');
    materials.applySkinTexture(body, skin, 1.5);
    const mesh = body.children[0] as Mesh;
    expect(mesh.userData.wbTextureTile).toBeCloseTo(0.63, 10);
    const set = await materials.loadFurSet('11');
    materials.applyFur(mesh, 0.75, set, 1.4);
    const main = mesh.material as MeshStandardMaterial;
    expect(main.map).toBe(skin);
    expect(main.normalMap?.repeat.x).toBeCloseTo(0.63 / 0.28, 10);
    expect(main.normalScale.toArray()).toEqual([0.75, 0.75]);
    // Without a skin the ramp becomes the colour map; `wbFur` surfaces never get fur.
    const plain = part('wbMain_head', 'wbFur_tuft');
    for (const child of plain.children) materials.applyFur(child as Mesh, 1.5, set);
    expect(materialNamed(plain, 'wbMain_head').map).toBe(set.ramp(0.42));
    expect(materialNamed(plain, 'wbMain_head').map?.name).toBe('wbFurColour');
    expect(materialNamed(plain, 'wbFur_tuft').normalMap).toBeNull();
    expect(set.ramp(0.42)).not.toBe(set.ramp(0.21));
    expect(pixelOf(set.ramp(0.42), 0, 0)[3]).toBe(255);
  });

  it('replaces materials for plush and fabric, releasing the old ones', () => {
    const materials = new BuilderMaterials(environment());
    const node = part('wbMain_body', 'wbFixed_eye', 'wbFur_tuft');
    const [body, eye, tuft] = node.children.map((c) => (c as Mesh).material as MeshStandardMaterial);
    body.roughness = 0.3;
    const released = vi.spyOn(body, 'dispose');
    materials.applyPlush(node);
    const plush = (node.children[0] as Mesh).material as MeshPhysicalMaterial;
    expect(released).toHaveBeenCalled();
    expect(plush).toBeInstanceOf(MeshPhysicalMaterial);
    expect([plush.name, plush.roughness, plush.sheen, plush.sheenRoughness]).toEqual(['wbMain_body', 0.62, 1, 0.45]);
    expect([(node.children[1] as Mesh).material, (node.children[2] as Mesh).material]).toEqual([eye, tuft]);

    const top = part('wbMain_shirt', 'wbFixed_button', 'wbDetail_buttons');
    (top.children[0] as Mesh).geometry.setAttribute('color', new BufferAttribute(new Float32Array(24 * 3), 3));
    // Buttons modelled without texture coordinates: a weave there could not be sampled.
    (top.children[2] as Mesh).geometry.deleteAttribute('uv');
    materials.applyFabric(top, 'denim');
    const shirt = (top.children[0] as Mesh).material as MeshPhysicalMaterial;
    expect([shirt.normalMap?.name, shirt.roughness, shirt.sheen, shirt.vertexColors]).toEqual(['wbFabric_twill', 1, 0.35, true]);
    expect(shirt.normalScale.toArray()).toEqual([0.55, 0.55]);
    expect((top.children[1] as Mesh).material).toBeInstanceOf(MeshStandardMaterial);
    const buttons = (top.children[2] as Mesh).material as MeshPhysicalMaterial;
    expect([buttons.name, buttons.sheen, buttons.normalMap]).toEqual(['wbDetail_buttons', 0.35, null]);
    expect(materials.weaveTexture('twill')).toBe(shirt.normalMap);
  });

  it('refuses unknown skins, forgets failed loads and retries them', async () => {
    let fail = true;
    const fetchPicture = vi.fn(async () => {
      if (fail) throw new Error('The built-in picture could not be read.');
      return png(32, 32);
    });
    const materials = new BuilderMaterials(environment(fetchPicture));
    await expect(materials.loadSkinTexture('plutonium')).rejects.toThrow(TEXTS.unknownTexture('plutonium'));
    await expect(materials.loadSkinTexture('mango')).rejects.toThrow('The built-in picture could not be read.');
    fail = false;
    const texture = await materials.loadSkinTexture('mango');
    expect([texture.name, texture.userData.mimeType]).toEqual(['wbSkin_mango', 'image/jpeg']);
    expect(await materials.loadSkinTexture('mango')).toBe(texture);
    expect(fetchPicture).toHaveBeenCalledTimes(2);
    const fur = await materials.loadFurSet('3');
    expect([fur.normal.name, fur.ramp(0.21).name]).toEqual(['wbFurNormal_3', 'wbFurColour_3']);
    expect(fetchPicture).toHaveBeenLastCalledWith('/builder/fur/3.jpg');
  });

  it.each([
    ['skin 1023 × 1024', 'skin', png(1023, 1024), { error: TEXTS.textureSize }],
    ['fur 1024 × 1023', 'fur', png(1024, 1023), { error: TEXTS.normalMapSize }],
    ['not a picture', 'skin', new Blob(['hello']), { error: TEXTS.unreadable }],
    ['transparent skin', 'skin', png(1024, 1024), { corner: [255, 255, 255] }],
    ['transparent fur', 'fur', png(1024, 1024), { corner: [128, 128, 255] }],
  ] as const)('imports a picture: %s', async (_what, kind, file, expected) => {
    const materials = new BuilderMaterials(environment());
    const result = kind === 'skin' ? await materials.importSkinPicture(file) : await materials.importFurPicture(file);
    if ('error' in expected) {
      expect(result).toEqual(expected);
      return;
    }
    expect('dataUrl' in result && result.dataUrl.startsWith('data:image/jpeg;base64,')).toBe(true);
    const picture = await loadImage(Buffer.from((result as { dataUrl: string }).dataUrl.split(',')[1], 'base64'));
    const canvas = createCanvas(1024, 1024);
    canvas.getContext('2d').drawImage(picture, 0, 0);
    const corner = [...canvas.getContext('2d').getImageData(0, 0, 1, 1).data].slice(0, 3);
    corner.forEach((v, i) => expect(Math.abs(v - expected.corner[i])).toBeLessThanOrEqual(2));
  });
});
