// The stage's look that the stage keeps itself: the character's colour adjustment, the studio
// lighting (no light ever casts a shadow), the background colour and mode, the face-piece mode
// and the view switches that other modules read (insets shown and fitted, full-screen output,
// the recording background cover); each with its part of the setup record.
import * as THREE from 'three';
import type { StageContext } from './context';
import { applyLightingToRig, copyLighting, defaultLighting, sanitizeLighting, updateLightSlot, type StudioLightRig } from './lighting';
import type { StageOperations } from './operations';
import type { StudioLighting } from './records';

const COLOR_RE = /^#[0-9a-f]{6}$/i;

type LookOperations = Pick<
  StageOperations,
  | 'setCharacterColorAdjustment'
  | 'getCharacterColorAdjustment'
  | 'setStudioLightSlot'
  | 'setStudioLighting'
  | 'getStudioLighting'
  | 'setRealTimeShadows'
  | 'getRealTimeShadows'
  | 'setBackgroundColor'
  | 'setVirtualBackground'
  | 'getVirtualBackgroundMode'
  | 'setRecordingBackgroundCover'
  | 'setFullScreenOutput'
  | 'setFacePieceMode'
  | 'getFacePieceMode'
  | 'setInsetsVisible'
  | 'setInsetFaceFit'
>;

export function createLookOperations(ctx: StageContext, lightRig: StudioLightRig): LookOperations {
  const { state, ops, scene, character, callbacks } = ctx;

  let lighting: StudioLighting = defaultLighting();
  applyLightingToRig(lightRig, lighting);
  const setLighting = (next: StudioLighting, record: boolean): StudioLighting => {
    if (record) ctx.checkpoint();
    lighting = next;
    applyLightingToRig(lightRig, lighting);
    callbacks.onLightingChange?.(copyLighting(lighting));
    ctx.render();
    return copyLighting(lighting);
  };

  // Its part of the setup record, applied in the record's step order.
  ctx.setupExport.push((setup) => {
    setup.facePieceMode = state.facePieceMode;
    setup.backgroundColor = state.backgroundColor;
    setup.colorAdjustment = { ...state.colorAdjustment };
    setup.virtualBackground = state.virtualBackground;
    setup.realTimeShadows = false;
    setup.lighting = copyLighting(lighting);
  });
  ctx.setupApply.backgroundColor.push((s) => {
    if (typeof s.backgroundColor === 'string' && COLOR_RE.test(s.backgroundColor)) ops.setBackgroundColor(s.backgroundColor, false);
  });
  ctx.setupApply.colorAdjustment.push((s) => {
    ops.setCharacterColorAdjustment(s.colorAdjustment?.hue ?? 0, s.colorAdjustment?.saturation ?? 0, s.colorAdjustment?.luminosity ?? 0);
  });
  ctx.setupApply.virtualBackground.push((s) => ops.setVirtualBackground(s.virtualBackground === 'media' ? 'media' : 'none', false));
  ctx.setupApply.lighting.push((s) => setLighting(sanitizeLighting(s.lighting), false));
  ctx.setupApply.facePieceMode.push((s) => ops.setFacePieceMode(s.facePieceMode === 'cartoon' ? 'cartoon' : 'camera'));

  return {
    setCharacterColorAdjustment(hue: number, saturation: number, luminosity = 0) {
      state.colorAdjustment = ctx.applyColorAdjustment(character.root, { hue, saturation, luminosity });
      return { ...state.colorAdjustment };
    },
    getCharacterColorAdjustment: () => ({ ...state.colorAdjustment }),

    setStudioLightSlot(index, patch, undoFlag = true) {
      if (!Number.isInteger(index) || index < 0 || index > 2) return copyLighting(lighting);
      return setLighting(sanitizeLighting(updateLightSlot(lighting, index, patch ?? {})), undoFlag);
    },
    setStudioLighting(next, undoFlag = true) {
      return setLighting(sanitizeLighting(next), undoFlag);
    },
    getStudioLighting: () => copyLighting(lighting),
    setRealTimeShadows(_on, undoFlag = true) {
      if (undoFlag) ctx.checkpoint();
      scene.traverse((n) => {
        n.castShadow = false;
      });
      if (ctx.renderer.shadowMap) ctx.renderer.shadowMap.enabled = false;
      return false as const;
    },
    getRealTimeShadows: () => false as const,

    setBackgroundColor(color, undoFlag = true) {
      if (typeof color !== 'string' || !COLOR_RE.test(color)) return;
      if (undoFlag) ctx.checkpoint();
      state.backgroundColor = color.toLowerCase();
      // A media background shows its own picture; the colour waits behind it.
      if (state.virtualBackground !== 'media' || !(scene.background as THREE.Texture | null)?.isTexture) {
        scene.background = new THREE.Color(state.backgroundColor);
      }
      ctx.render();
    },
    setVirtualBackground(mode, undoFlag = true) {
      if (mode !== 'none' && mode !== 'media') return;
      if (undoFlag) ctx.checkpoint();
      state.virtualBackground = mode;
      state.floorHeight = null;
    },
    getVirtualBackgroundMode: () => state.virtualBackground,
    setRecordingBackgroundCover(on) {
      state.recordingBackgroundCover = on === true;
    },
    setFullScreenOutput(on) {
      state.fullScreenOutput = on === true;
    },

    setFacePieceMode(mode) {
      state.facePieceMode = mode === 'cartoon' ? 'cartoon' : 'camera';
      return state.facePieceMode;
    },
    getFacePieceMode: () => state.facePieceMode,
    setInsetsVisible(on) {
      state.eyesAndMouthShown = on === true;
    },
    setInsetFaceFit(on) {
      state.insetFaceFit = on === true;
    },
  };
}
