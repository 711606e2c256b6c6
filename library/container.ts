// The WBLB container: built-in models and pictures, and the user's own character models, are
// stored encrypted with AES-256-GCM under the build's container key.
//
// Layout (byte offsets):
//   0..3   magic "WBLB"
//   4      format version, 1
//   5..16  nonce, 12 random bytes drawn for every write
//   17..   ciphertext followed by the 16-byte authentication tag (no associated data)
//
// The same layout is written and read by the native tool in tools/wblb, with the same key.
import { t } from '../app/i18n';

export const CONTAINER_MAGIC = Uint8Array.of(0x57, 0x42, 0x4c, 0x42); // "WBLB"
export const CONTAINER_VERSION = 1;
export const CONTAINER_NONCE_OFFSET = 5;
export const CONTAINER_NONCE_LENGTH = 12;
export const CONTAINER_HEADER_LENGTH = 17;
export const CONTAINER_TAG_LENGTH = 16;
/** The shortest container: the header plus an empty payload's tag. */
export const CONTAINER_MIN_LENGTH = CONTAINER_HEADER_LENGTH + CONTAINER_TAG_LENGTH;

/** Raised when a container cannot be opened or written. */
export class ContainerError extends Error {
  override name = 'ContainerError';
}

/** Bytes in any of the shapes the page holds them. */
export type ByteSource = Uint8Array | ArrayBuffer | ArrayBufferView;

/** Bytes over an ordinary (not shared) buffer, as Web Crypto takes them. */
export type Bytes = Uint8Array<ArrayBuffer>;

function asBytes(bytes: ByteSource): Bytes {
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) {
    const view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (view.buffer instanceof ArrayBuffer) return bytes instanceof Uint8Array ? (bytes as Bytes) : (view as Bytes);
    return new Uint8Array(view); // a shared buffer: copy it out
  }
  throw new ContainerError('Container bytes must be an ArrayBuffer or a typed array.');
}

/** True when the bytes begin with the container's magic (whatever follows). */
export function hasContainerMagic(bytes: ByteSource): boolean {
  const b = asBytes(bytes);
  return b.length >= 4 && b[0] === 0x57 && b[1] === 0x42 && b[2] === 0x4c && b[3] === 0x42;
}

/** True when the bytes are a container this build opens: magic, version 1 and room for a tag. */
export function isContainer(bytes: ByteSource): boolean {
  const b = asBytes(bytes);
  return b.length >= CONTAINER_MIN_LENGTH && hasContainerMagic(b) && b[4] === CONTAINER_VERSION;
}

function subtle(): SubtleCrypto {
  const c = globalThis.crypto;
  if (!c?.subtle) {
    throw new ContainerError(t('This browser offers no Web Crypto (it needs a secure origin), so the library container cannot be used.'));
  }
  return c.subtle;
}

/** Parses 64 hex digits into the 32 key bytes. */
export function parseContainerKey(hex: string): Bytes {
  const text = hex.trim();
  if (!/^[0-9a-fA-F]{64}$/.test(text)) {
    throw new ContainerError('The container key must be 64 hex digits.');
  }
  const key = new Uint8Array(32);
  for (let i = 0; i < 32; i++) key[i] = parseInt(text.slice(i * 2, i * 2 + 2), 16);
  return key;
}

let keyPromise: Promise<CryptoKey> | null = null;

/** The build's key, imported once on first use and shared by both directions. */
function containerKey(): Promise<CryptoKey> {
  if (!keyPromise) {
    const attempt = (async () => {
      const raw = parseContainerKey(__WOBBLET_CONTAINER_KEY__);
      return subtle().importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
    })();
    keyPromise = attempt;
    // A failed import is not remembered, so a later call can try again.
    attempt.catch(() => {
      if (keyPromise === attempt) keyPromise = null;
    });
  }
  return keyPromise;
}

/**
 * The payload of a container. Bytes that are not a container (too short, no magic, another
 * version) come back unchanged. A container that fails to decrypt (damaged, or sealed with another
 * key) raises a ContainerError.
 */
export async function openContainer(bytes: ByteSource): Promise<Bytes> {
  const b = asBytes(bytes);
  if (!isContainer(b)) return b;
  const key = await containerKey();
  const iv = b.slice(CONTAINER_NONCE_OFFSET, CONTAINER_NONCE_OFFSET + CONTAINER_NONCE_LENGTH);
  try {
    const plain = await subtle().decrypt(
      { name: 'AES-GCM', iv, tagLength: CONTAINER_TAG_LENGTH * 8 },
      key,
      b.subarray(CONTAINER_HEADER_LENGTH),
    );
    return new Uint8Array(plain);
  } catch {
    throw new ContainerError(t('The WBLB container could not be opened: it is damaged or was sealed with a different key.'));
  }
}

/** Seals the bytes in a new container with a fresh random nonce. */
export async function sealContainer(bytes: ByteSource): Promise<Bytes> {
  const b = asBytes(bytes);
  const key = await containerKey();
  const iv = new Uint8Array(CONTAINER_NONCE_LENGTH);
  globalThis.crypto.getRandomValues(iv);
  const sealed = new Uint8Array(
    await subtle().encrypt({ name: 'AES-GCM', iv, tagLength: CONTAINER_TAG_LENGTH * 8 }, key, b),
  );
  const out = new Uint8Array(CONTAINER_HEADER_LENGTH + sealed.length);
  out.set(CONTAINER_MAGIC, 0);
  out[4] = CONTAINER_VERSION;
  out.set(iv, CONTAINER_NONCE_OFFSET);
  out.set(sealed, CONTAINER_HEADER_LENGTH);
  return out;
}
