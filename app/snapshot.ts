// The unsaved-changes snapshot: a JSON text of what the user would lose, numbers rounded to 6
// decimal places, byte buffers and files stood in for by identity numbers.
import type { CharacterSetup, StudioLighting } from '../stage/records';
import { round6 } from '../stage/setupRecords';

/** Each distinct object receives the next integer, starting at 1, the first time it is seen. */
export class IdentityNumbers {
  private ids = new WeakMap<object, number>();
  private next = 1;

  of(value: object | null | undefined): number | null {
    if (!value) return null;
    let id = this.ids.get(value);
    if (id === undefined) {
      id = this.next++;
      this.ids.set(value, id);
    }
    return id;
  }
}

/** The setup a saved character carries: its scene part reset. */
export function characterOnlySetup(setup: CharacterSetup): CharacterSetup {
  const reduced: CharacterSetup = {
    ...setup,
    backgroundColor: '#000000',
    virtualBackground: 'none',
    realTimeShadows: false,
    backgroundTransform: { scale: 1, x: 0, y: 0 },
    coverImage: {
      visible: false,
      transform: { x: 0, y: -0.48, z: 1, scale: 1.55, rotationX: 0, rotationY: 0, rotationZ: 0 },
    },
  };
  delete (reduced as { lighting?: StudioLighting }).lighting;
  return reduced;
}

export interface SnapshotParts {
  name: string;
  model: number | null;
  setup: CharacterSetup;
  media: [string | null, number | null] | null;
  cover: [string | null, number | null] | null;
}

/** JSON text with every number rounded to 6 places; member order is fixed by the parts. */
export function snapshotText(parts: SnapshotParts): string {
  return JSON.stringify(
    { name: parts.name, model: parts.model, setup: parts.setup, media: parts.media, cover: parts.cover },
    (_key, value) => (typeof value === 'number' ? (Number.isFinite(value) ? round6(value) : null) : value),
  );
}
