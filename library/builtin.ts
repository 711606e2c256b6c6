// Built-in assets: the models, pictures and files compiled into the program (or served beside the
// page in an ordinary browser). Models and pictures under /library/, /opening/ and /builder/ are
// stored in the WBLB container; fetchBuiltIn opens them transparently.
//
// A payload fetched here is a Blob labelled with a media type that remembers the asset path it came
// from (its source). The library stores such payloads by source instead of by bytes, so copies made
// with `retypedPayload` / `namedPayloadFile` keep the source too.

import { t } from '../app/i18n';
import { hasContainerMagic, openContainer } from './container';

export const DEFAULT_ASSET_TYPE = 'application/octet-stream';

const sources = new WeakMap<Blob, string>();

/** The built-in asset path a payload was fetched from, or undefined for the user's own bytes. */
export function sourceOf(payload: Blob | null | undefined): string | undefined {
  return payload ? sources.get(payload) : undefined;
}

/** Marks a payload as coming from a built-in asset (or forgets it when source is undefined). */
export function rememberSource<T extends Blob>(payload: T, source: string | undefined): T {
  if (source) sources.set(payload, source);
  else sources.delete(payload);
  return payload;
}

/** A copy of the payload with another media type; it keeps the payload's source. */
export function retypedPayload(payload: Blob, type: string): Blob {
  return rememberSource(new Blob([payload], { type }), sourceOf(payload));
}

/** The payload wrapped as a named file (type defaults to the payload's); it keeps the source. */
export function namedPayloadFile(payload: Blob, name: string, type = payload.type): File {
  return rememberSource(new File([payload], name, { type }), sourceOf(payload));
}

let assetBase: string | null = null;

/**
 * Where built-in paths are fetched from when the code runs outside the page (in Node, for tests
 * and tools). In the page and its workers, paths resolve against the page's own origin.
 */
export function setBuiltInAssetBase(base: string | null): void {
  assetBase = base;
}

/** The address a built-in path is fetched from. */
export function assetUrl(path: string): string {
  if (/^[a-z][a-z0-9+.-]*:/i.test(path)) return path;
  if (assetBase) return new URL(path, assetBase).href;
  const loc = (globalThis as { location?: { origin?: string; href?: string } }).location;
  // In the page the browser resolves the path against the document itself.
  if (typeof document !== 'undefined' || !loc?.href) return path;
  // A worker (possibly started from a blob: address) resolves against its origin.
  const base = loc.origin && loc.origin !== 'null' ? `${loc.origin}/` : loc.href;
  return new URL(path, base).href;
}

function mediaEssence(contentType: string): string {
  return contentType.split(';')[0].trim().toLowerCase();
}

/**
 * The bytes of one built-in asset, decrypted when stored in the container, labelled with a media
 * type and remembering `path` as their source.
 *
 * The asset server answers a path it does not hold with the page itself (text/html), which is how
 * an item missing from this build is recognised.
 */
export async function fetchBuiltIn(path: string, type: string = DEFAULT_ASSET_TYPE): Promise<Blob> {
  let response: Response;
  try {
    response = await fetch(assetUrl(path), { cache: 'no-store' });
  } catch (err) {
    const reason = err instanceof Error ? err.message : '';
    throw new Error(reason ? t(`Could not load bundled asset ${path} (${reason})`) : t(`Could not load bundled asset ${path} (network error)`));
  }
  if (!response.ok) throw new Error(t(`Could not load bundled asset ${path} (${response.status})`));

  const bytes = new Uint8Array(await response.arrayBuffer());
  const sealed = hasContainerMagic(bytes);
  const responseType = (response.headers.get('Content-Type') ?? '').trim();
  const essence = mediaEssence(responseType);
  if (!sealed && essence === 'text/html' && !/\.html?$/i.test(path)) {
    throw new Error(t(`Library item is not installed: ${path}`));
  }
  const resultType = sealed || !responseType || essence === 'text/html' ? type : responseType;
  const plain = await openContainer(bytes);
  return rememberSource(new Blob([plain], { type: resultType }), path);
}

const LIBRARY_PATH = /^\/(?:library|opening)\/[^?#]+$/;

/** fetchBuiltIn restricted to the built-in library (/library/ and /opening/, no ".."). */
export async function fetchLibraryItem(path: string, type: string = DEFAULT_ASSET_TYPE): Promise<Blob> {
  if (typeof path !== 'string' || !LIBRARY_PATH.test(path) || path.includes('..')) {
    throw new Error(t(`Not a Wobblet library item: ${path}`));
  }
  return fetchBuiltIn(path, type);
}

/** A built-in preview picture, or undefined (with a warning) when it is missing. */
export async function fetchPreview(path: string | null | undefined): Promise<Blob | undefined> {
  if (!path) return undefined;
  try {
    return await fetchBuiltIn(path);
  } catch {
    console.warn(`Skipping missing bundled preview ${path}`);
    return undefined;
  }
}
