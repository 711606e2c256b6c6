import { t } from '../app/i18n';
import type { AnimationClip, Object3D } from 'three';
import { GLTFLoader, type GLTF } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';

export type { GLTF };

/** An error whose message is meant for the user as it stands. */
export class CharacterError extends Error {
  override name = 'CharacterError';
}

const COMPRESSION_EXTENSIONS = [
  'KHR_draco_mesh_compression',
  'EXT_meshopt_compression',
  'KHR_mesh_quantization_decoder',
  'KHR_texture_basisu',
];

/**
 * Turns a loader failure into a short message a user can act on. The loader runs with no
 * mesh-compression or compressed-texture decoders, so files that need one fail here.
 */
export function describeLoadFailure(error: unknown): string {
  const raw = error instanceof Error ? error.message : String(error ?? '');
  const text = raw.replace(/^THREE\.GLTFLoader:\s*/, '');
  for (const ext of COMPRESSION_EXTENSIONS) {
    if (raw.includes(ext)) return t(`This file uses ${ext}, a compressed format that is not supported.`);
  }
  if (/DRACOLoader|MeshoptDecoder|KTX2Loader/i.test(raw)) {
    return t('This file uses a compressed format that is not supported.');
  }
  if (/Unsupported asset|glTF versions/i.test(raw)) return t('This file is not a glTF 2.0 model.');
  if (/JSON|Unexpected token|Unexpected end|not valid/i.test(raw)) return t('This file is not a glTF model or it is damaged.');
  if (/Invalid glTF binary|binary|chunk|buffer|Offset|out of bounds|RangeError/i.test(raw) || error instanceof RangeError) {
    return t('This glTF file is incomplete or damaged.');
  }
  return text || t('This file could not be read as a glTF model.');
}

function checkRequiredExtensions(bytes: ArrayBuffer): void {
  // The loader already refuses required extensions it does not know, but a compressed mesh with a
  // registered-but-unconfigured decoder slips through to a late, cryptic failure; read the JSON
  // header to give the clear message up front.
  let json: { extensionsRequired?: unknown; extensionsUsed?: unknown } | null = null;
  try {
    const view = new DataView(bytes);
    if (bytes.byteLength >= 20 && view.getUint32(0, true) === 0x46546c67) {
      const length = view.getUint32(12, true);
      if (view.getUint32(16, true) === 0x4e4f534a && 20 + length <= bytes.byteLength) {
        json = JSON.parse(new TextDecoder().decode(new Uint8Array(bytes, 20, length)));
      }
    } else {
      const head = new TextDecoder().decode(new Uint8Array(bytes, 0, Math.min(bytes.byteLength, 1 << 22)));
      if (head.trimStart().startsWith('{')) json = JSON.parse(head);
    }
  } catch {
    return; // the loader reports damaged files itself
  }
  const used = [json?.extensionsRequired, json?.extensionsUsed].flatMap((v) => (Array.isArray(v) ? v : []));
  for (const ext of COMPRESSION_EXTENSIONS) {
    if (used.includes(ext)) throw new CharacterError(t(`This file uses ${ext}, a compressed format that is not supported.`));
  }
}

/** Parses glTF (binary or JSON with embedded buffers) bytes with the stock loader. */
export function parseGltf(bytes: ArrayBuffer, path = ''): Promise<GLTF> {
  checkRequiredExtensions(bytes);
  return new Promise<GLTF>((resolve, reject) => {
    try {
      new GLTFLoader().parse(bytes, path, resolve, (err) => reject(err));
    } catch (err) {
      reject(err);
    }
  });
}

export const GLB_TYPE = 'model/gltf-binary';

/** Binary glTF export of a node tree, invisible nodes included, with the given clips. */
export async function exportGlb(root: Object3D, animations: AnimationClip[]): Promise<ArrayBuffer> {
  let result: unknown;
  try {
    result = await new GLTFExporter().parseAsync(root, { binary: true, onlyVisible: false, trs: true, animations });
  } catch {
    throw new CharacterError(t('Could not export the rigged GLB.'));
  }
  if (!(result instanceof ArrayBuffer) || result.byteLength === 0) {
    throw new CharacterError(t('Could not create a binary GLB.'));
  }
  return result;
}
