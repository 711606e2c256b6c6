// What the character module tells the modules that ride on the character (accessories, hair,
// face insets, camera cut-outs, cartoon face, gizmo). They subscribe with the stage context they
// were given; nothing here knows about them.
import { Matrix4, type Object3D } from 'three';

export type RigChange = 'binding' | 'mode' | 'body' | 'head';

export interface CharacterInfo {
  root: Object3D;
  /** Eye and mouth markers the insets can snap to. */
  hasFaceMarkers: boolean;
  /** Maps accessory fits made against the source file onto the loaded character. */
  accessorySourceAlignment: Matrix4;
  externalRig: boolean;
}

export interface CharacterEvents {
  /** The old character is about to go: hide accessories, drop hair and gizmo. */
  unloading: Set<() => void>;
  /** A new character is in place, bound and measured: refit accessories, lay out insets, build hair. */
  loaded: Set<(info: CharacterInfo) => void>;
  /** Bones or the head frame are about to move for a rig change: put hair back to rest. */
  rigChanging: Set<(what: RigChange) => void>;
  /** The rig changed: re-align body accessories, rebuild hair, lay out insets. */
  rigChanged: Set<(what: RigChange) => void>;
  /** Tracking restarted or was lost: reset camera cut-outs and the cartoon eyes and mouth. */
  trackingReset: Set<() => void>;
}

const registry = new WeakMap<object, { events: CharacterEvents; info: CharacterInfo | null }>();

function entry(ctx: object) {
  let e = registry.get(ctx);
  if (!e) {
    e = {
      events: { unloading: new Set(), loaded: new Set(), rigChanging: new Set(), rigChanged: new Set(), trackingReset: new Set() },
      info: null,
    };
    registry.set(ctx, e);
  }
  return e;
}

export function characterEvents(ctx: object): CharacterEvents {
  return entry(ctx).events;
}

/** What the last load found out about the current character (null for the placeholder). */
export function characterInfo(ctx: object): CharacterInfo | null {
  return entry(ctx).info;
}

export function setCharacterInfo(ctx: object, info: CharacterInfo | null): void {
  entry(ctx).info = info;
}

export function emit<A extends unknown[]>(set: Set<(...args: A) => void>, ...args: A): void {
  for (const fn of set) {
    try {
      fn(...args);
    } catch (err) {
      console.warn('A character listener failed.', err);
    }
  }
}

export const IDENTITY = new Matrix4();
