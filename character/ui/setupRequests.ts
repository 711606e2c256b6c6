// Who asks for the "Character setup" dialog ("Set up external GLB", the builder's finish) and
// what it opens with. The dialog host renders the newest request.
import type { BuiltCharacter } from '../importActions';
import type { RigOptions } from '../rig';

export interface SetupRequest {
  id: number;
  file: File | null;
  options: Partial<RigOptions> | null;
  /** The builder's finish: load its cartoon face with the character, etc. */
  onImported?: () => void;
  /** The builder's character: its name, face designs and design, and the record it replaces. */
  built?: BuiltCharacter;
}

let current: SetupRequest | null = null;
let counter = 0;
const listeners = new Set<() => void>();

export function openCharacterSetup(file: File | null = null, options: Partial<RigOptions> | null = null, onImported?: () => void, built?: BuiltCharacter): void {
  current = { id: ++counter, file, options, onImported, built };
  listeners.forEach((l) => l());
}

/**
 * Closes the dialog of request `id`. Returns false, changing nothing, when that request is no
 * longer the open one: a dialog closed late never closes the one opened after it.
 */
export function closeCharacterSetup(id: number): boolean {
  if (!current || current.id !== id) return false;
  current = null;
  listeners.forEach((l) => l());
  return true;
}

export function currentSetupRequest(): SetupRequest | null {
  return current;
}

export function subscribeSetupRequests(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
