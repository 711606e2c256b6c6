// Who asks for the Character Builder and with what: "Build a character" (a new design) or
// "Edit in builder" (a library character's design, replaced in place when finished). The host
// renders the newest request.
import type { RigOptions } from '../../character/rig';
import { type BuilderDesign, mergeDesign } from '../design';

export type BuilderRig = Pick<RigOptions, 'bodyPivot' | 'headJoint' | 'blendWidth'>;

export interface BuilderRequest {
  id: number;
  design: BuilderDesign;
  name: string;
  /** The library character being edited. */
  editing?: { id: string; body: string; rig: BuilderRig | null };
}

let current: BuilderRequest | null = null;
let counter = 0;
const listeners = new Set<() => void>();

export function openBuilder(design: BuilderDesign, name: string, editing?: BuilderRequest['editing']): void {
  current = { id: ++counter, design, name, editing };
  listeners.forEach((l) => l());
}

/** Closes the builder of request `id`; false when that request is no longer the open one. */
export function closeBuilder(id: number): boolean {
  if (!current || current.id !== id) return false;
  current = null;
  listeners.forEach((l) => l());
  return true;
}

export const currentBuilderRequest = (): BuilderRequest | null => current;

export function subscribeBuilderRequests(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const fraction = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : null);

/** The rig options stored with a built character, when all three are usable numbers. */
export function storedRig(rig: unknown): BuilderRig | null {
  if (typeof rig !== 'object' || rig === null) return null;
  const r = rig as Record<string, unknown>;
  const bodyPivot = fraction(r.bodyPivot);
  const headJoint = fraction(r.headJoint);
  const blendWidth = fraction(r.blendWidth);
  return bodyPivot === null || headJoint === null || blendWidth === null ? null : { bodyPivot, headJoint, blendWidth };
}

/** The builder's request for a library character that carries a builder record. */
export function editRequest(record: { id: string; name: string; builder?: { design: unknown; rig?: unknown } }): Parameters<typeof openBuilder> {
  const design = mergeDesign(record.builder?.design);
  const stored = record.builder?.design as { body?: unknown } | undefined;
  return [design, record.name, { id: record.id, body: typeof stored?.body === 'string' ? stored.body : design.body, rig: storedRig(record.builder?.rig) }];
}

/** The rig wizard's starting options: the edited character's when its body type is unchanged. */
export function rigOptionsFor(headJoint: number, body: string, editing: BuilderRequest['editing']): BuilderRig {
  if (editing?.rig && editing.body === body) return { ...editing.rig };
  return { headJoint, bodyPivot: 0, blendWidth: 0.12 };
}
