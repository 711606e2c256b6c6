import { describe, expect, it, vi } from 'vitest';
import * as THREE from 'three';
import { createHeadlessStage } from './testing/headlessStage';
import { TICK_STEPS } from './context';
import type { CharacterSetup } from './records';
import { isSoftwareRasteriser, SlowFrameWatch, SOFTWARE_PIXEL_BUDGET, stagePixelRatio } from './renderQuality';

describe('stage scene graph', () => {
  it('builds the named nodes, the hidden placeholder bound at Head and the camera home pose', () => {
    const { context, ops } = createHeadlessStage();
    const { scene, camera, nodes, character } = context;
    for (const name of ['GlobalStudioLight', 'GlobalStudioKey', 'GlobalStudioFill', 'StudioLight1', 'StudioLight2', 'StudioLight3',
      'VirtualBackground', 'CoverImageLayer', 'CharacterManualTransform', 'CharacterTransformHandle', 'DemoCharacter',
      'BodyAccessoryRig', 'FaceReferenceRig', 'FaceInsets', 'MultiInsetSelection']) {
      expect(scene.getObjectByName(name), name).toBeTruthy();
    }
    expect(nodes.manualTransform.parent).toBe(nodes.followGroup);
    expect(nodes.followGroup.name).toBe('');
    expect(character.root.name).toBe('DemoCharacter');
    expect(character.root.visible).toBe(false);
    expect(ops.getBindingValue()).toBe('Head');
    expect(nodes.faceReferenceRig.parent).toBe(character.binding!.parent);
    expect(nodes.faceInsets.visible).toBe(false);
    expect((scene.background as THREE.Color).getHexString()).toBe('2f0934');
    expect(camera.position.toArray()).toEqual([0, 0.15, 4.4]);
    expect([camera.fov, camera.near, camera.far]).toEqual([36, 0.01, 100]);
    expect(character.bounds.isEmpty()).toBe(false);
  });

  it('runs the tick hooks in step order with dt capped at 0.05 s, and stops after dispose', () => {
    const calls: string[] = [];
    const dts: number[] = [];
    const stage = createHeadlessStage({}, [
      (ctx) => {
        for (const step of [...TICK_STEPS].reverse()) ctx.hooks[step].push((dt) => {
          calls.push(step);
          if (step === 'characterMotion') dts.push(dt);
        });
      },
    ]);
    stage.tick(16);
    calls.length = 0;
    stage.tick(500);
    expect(calls).toEqual([...TICK_STEPS]);
    stage.tick(20);
    expect(dts.slice(1)).toEqual([0.05, 0.02]);
    const before = stage.renders();
    stage.ops.dispose();
    stage.tick(16);
    expect(stage.renders()).toBe(before);
  });
});

describe('drawing on a CPU rasteriser', () => {
  it.each([
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', true],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['Mesa softpipe', true],
    ['Microsoft Basic Render Driver', true],
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)', false],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
    ['', false],
  ])('knows %s as software: %s', (name, expected) => {
    expect(isSoftwareRasteriser(name)).toBe(expected);
  });

  it('keeps the device pixel ratio with a GPU and the pixel budget without one', () => {
    expect(stagePixelRatio(3, 1000, 800, false)).toBe(2);
    expect(stagePixelRatio(1, 300, 200, true)).toBe(1);
    const ratio = stagePixelRatio(2, 1000, 800, true);
    expect(1000 * ratio * 800 * ratio).toBeCloseTo(SOFTWARE_PIXEL_BUDGET, 0);
  });

  it('runs the tick at most 30 times a second, with dt from the last drawn frame', () => {
    const dts: number[] = [];
    const stage = createHeadlessStage({}, [(ctx) => void ctx.hooks.characterMotion.push((dt) => dts.push(dt))], {
      softwareRendering: true,
    });
    stage.tick(16);
    const first = stage.renders();
    for (let i = 0; i < 6; i++) stage.tick(1000 / 60);
    expect(stage.renders() - first).toBe(3);
    expect(dts.slice(1).map((d) => Math.round(d * 1000))).toEqual([33, 33, 33]);
  });

  // Asked to draw sparingly for 400 ms of display frames, after a second of frames at a given pace.
  it.each([
    ['drawing lighter: 5 a second', { softwareRendering: true }, 1000 / 60, false, 2],
    ['frames coming slowly, not yet drawing lighter: 5 a second', {}, 50, false, 2],
    ['a GPU at display rate: every frame', {}, 1000 / 60, false, 24],
    ['a recording drawing the frames: 30 a second', { softwareRendering: true }, 1000 / 60, true, 12],
  ])('draws sparingly when asked, %s', (_name, options, pace, recording, drawn) => {
    let sparing = false;
    const stage = createHeadlessStage({}, [], { ...options, drawSparingly: () => sparing });
    if (recording) stage.context.drawOverride = () => true;
    for (let t = 0; t < 1000; t += pace) stage.tick(pace);
    sparing = true;
    const first = stage.stats.ticks;
    for (let i = 0; i < 24; i++) stage.tick(1000 / 60);
    expect(stage.stats.ticks - first).toBe(drawn);
  });

  it('switches to the lighter drawing when frames keep coming slowly, not for pauses or a slow start', () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const stage = createHeadlessStage();
    for (let i = 0; i < 40; i++) stage.tick(120); // a slow start: loading, first compiles
    for (let i = 0; i < 200; i++) stage.tick(i % 10 === 9 ? 2000 : 16); // brisk, with pauses
    expect(stage.stats.lightDrawing).toBe(false);
    for (let i = 0; i < 22; i++) stage.tick(60); // the median of the last 45 frames turns at the 23rd
    expect(stage.stats.lightDrawing).toBe(false);
    stage.tick(60);
    expect(stage.stats.lightDrawing).toBe(true);
    expect(info).toHaveBeenCalledTimes(1);
    info.mockRestore();

    const watch = new SlowFrameWatch();
    let t = 0;
    const slowFor = (n: number, gap: number) => {
      let said = false;
      for (let i = 0; i < n; i++) said = watch.note((t += gap)) || said;
      return said;
    };
    expect(slowFor(200, 33)).toBe(false); // a 30 Hz display is not slow
  });
});

describe('undo history', () => {
  it('keeps the last twenty checkpoints and undoes them newest first', async () => {
    const { ops } = createHeadlessStage();
    for (let i = 0; i <= 20; i += 1) ops.setCharacterPosition('x', i); // 21 checkpoints, before x = 0 … 20
    let undone = 0;
    while (await ops.undoLastChange()) undone += 1;
    expect(undone).toBe(20);
    // The oldest checkpoint (the home position) was dropped: the last undo restores x = 0.
    expect(ops.exportCharacterSetup().objectTransform!.position.x).toBe(0);
    expect(await ops.undoLastChange()).toBe(false);
  });

  it('restores lighting and background, reports the restored state, and records nothing while applying', async () => {
    const onUndoStateApplied = vi.fn();
    const { ops } = createHeadlessStage({ onUndoStateApplied });
    ops.setBackgroundColor('#112233');
    ops.setStudioLightSlot(0, { enabled: true, anchor: 'bottomLeft' });
    expect(await ops.undoLastChange()).toBe(true);
    expect(ops.getStudioLighting().slots[0].enabled).toBe(false);
    expect(onUndoStateApplied).toHaveBeenLastCalledWith(expect.objectContaining({ backgroundColor: '#112233', realTimeShadows: false }));
    expect(await ops.undoLastChange()).toBe(true);
    expect(ops.exportCharacterSetup().backgroundColor).toBe('#2f0934');
    expect(await ops.undoLastChange()).toBe(false);
  });

  it('puts the snapshot back when restoring it fails', async () => {
    const stage = createHeadlessStage({}, [
      (ctx) => {
        ctx.undoHooks.push(() => Promise.reject(new Error('media gone')));
      },
    ]);
    stage.ops.setBackgroundColor('#445566');
    await expect(stage.ops.undoLastChange()).rejects.toThrow('media gone');
    expect(stage.ops.exportCharacterSetup().backgroundColor).toBe('#445566');
    stage.context.undoHooks.length = 0;
    expect(await stage.ops.undoLastChange()).toBe(true);
    expect(stage.ops.exportCharacterSetup().backgroundColor).toBe('#2f0934');
  });
});

describe('character setup', () => {
  const edited: CharacterSetup = {
    facePieceMode: 'cartoon',
    cartoonEyeStyle: 'sparkle',
    cartoonMouthStyle: 'cat',
    cartoonEyeHue: 40,
    cartoonBrowStyle: 'bold',
    backgroundColor: '#123456',
    colorAdjustment: { hue: 30, saturation: -20, luminosity: 10 },
    virtualBackground: 'none',
    realTimeShadows: false,
    lighting: {
      globalEnabled: false,
      slots: [
        { enabled: true, anchor: 'middleLeft', color: '#ff0000', intensity: 3 },
        { enabled: false, anchor: 'topLeft', color: '#00ff00', intensity: 1.5 },
        { enabled: true, anchor: 'bottomRight', color: '#0000ff', intensity: 8 },
      ],
    },
    backgroundTransform: { scale: 2, x: 0.5, y: -0.25 },
    coverImage: { visible: false, transform: { x: 1, y: -1, z: 2, scale: 2, rotationX: 0.1, rotationY: 0.2, rotationZ: 0.3 } },
    rig: { mode: 'standard', bodyBoneValue: '', headBoneValue: '', bodyTurn: 0.4, headTurn: 1.2, elasticity: 0.5 },
    markerRelativeInsets: [],
    objectTransform: { position: { x: 0.25, y: -0.5, z: -1 }, rotation: { x: 0, y: 35, z: -10 }, scale: 1.5 },
    insets: {},
  };

  it('round-trips an exported setup onto a fresh stage', () => {
    const a = createHeadlessStage();
    a.ops.applyCharacterSetup(edited);
    const exported = a.ops.exportCharacterSetup();
    expect(exported).toMatchObject({ ...edited, bindingValue: 'Head' });
    const b = createHeadlessStage();
    b.ops.applyCharacterSetup(structuredClone(exported));
    expect(b.ops.exportCharacterSetup()).toEqual(exported);
  });

  it('fills missing fields with defaults, clamps values and records no checkpoint', async () => {
    const { ops, camera } = { ...createHeadlessStage(), camera: undefined };
    void camera;
    ops.applyCharacterSetup(edited);
    ops.applyCharacterSetup({ objectTransform: { position: { x: 1 } as never, rotation: undefined as never, scale: 99 } });
    const s = ops.exportCharacterSetup();
    expect(s.objectTransform).toEqual({ position: { x: 1, y: 0, z: 0 }, rotation: { x: 0, y: 0, z: 0 }, scale: 3 });
    expect(s.colorAdjustment).toEqual({ hue: 0, saturation: 0, luminosity: 0 });
    expect(s.lighting!.globalEnabled).toBe(true);
    expect(s.lighting!.slots.every((slot) => !slot.enabled)).toBe(true);
    expect(s.backgroundColor).toBe('#123456'); // kept when absent
    expect(s.facePieceMode).toBe('camera');
    expect(s.coverImage!.transform).toEqual({ x: 0, y: -0.48, z: 1, scale: 1.55, rotationX: 0, rotationY: 0, rotationZ: 0 });
    expect(await ops.undoLastChange()).toBe(false);
  });
});

describe('thumbnails', () => {
  it('renders with a black background and restores the scene afterwards', async () => {
    const stage = createHeadlessStage();
    const backgrounds: string[] = [];
    const render = stage.context.renderer.render.bind(stage.context.renderer);
    stage.context.renderer.render = ((scene: THREE.Scene, cam: THREE.Camera) => {
      backgrounds.push((scene.background as THREE.Color).getHexString());
      render(scene, cam);
    }) as typeof render;
    stage.context.nodes.followGroup.visible = false;
    const hidden: string[] = [];
    stage.context.thumbnailHooks.push((keepScene) => {
      hidden.push(`hide ${keepScene}`);
      return () => hidden.push('restore');
    });
    const result = await stage.ops.captureThumbnail();
    expect(result).toBeNull(); // no 2D drawing surface outside a browser
    expect(backgrounds).toEqual(['000000', '2f0934']);
    expect(hidden).toEqual(['hide false', 'restore']);
    expect(stage.context.nodes.followGroup.visible).toBe(false);
    expect((stage.context.scene.background as THREE.Color).getHexString()).toBe('2f0934');
  });
});
