// A stage with the character and face modules, Node 2D surfaces and a hand-driven clock.
import { characterExtension } from '../../character/motion';
import { installNodeShims } from '../../character/testing/models';
import type { KeyValueStore } from '../../app/settings';
import { createHeadlessStage, nodeCanvas, type HeadlessStage } from '../../stage/testing/headlessStage';
import { faceExtension, faceModuleOf, type FaceModule } from '..';

export interface FaceStage extends HeadlessStage {
  face: FaceModule;
}

export function createFaceStage(settingsStore: KeyValueStore | null = null): FaceStage {
  installNodeShims();
  const stage = createHeadlessStage({}, [characterExtension, faceExtension], { createCanvas: nodeCanvas, settingsStore });
  return { ...stage, face: faceModuleOf(stage.context)! };
}

export const glbFile = async (bytes: ArrayBuffer | Promise<ArrayBuffer>, name = 'model.glb') =>
  new File([await bytes], name, { type: 'model/gltf-binary' });

/** A store in memory, optionally failing every write. */
export function memoryStore(failWrites = false): KeyValueStore & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => {
      if (failWrites) throw new Error('quota');
      data.set(k, v);
    },
  };
}
