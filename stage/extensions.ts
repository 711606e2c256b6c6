// Plugging modules into a stage. The list of modules belongs to the page's composition root and
// is handed to the stage at creation; the stage knows none of them. Each module receives the
// stage context once (see context.ts), adds its render-tick hooks and setup steps, and returns the
// operations it implements, which replace the stage's placeholders (placeholders.ts). Two modules
// that provide the same operation make stage creation fail.
import type { StageContext, StageExtension } from './context';
import type { StageOperationName, StageOperations } from './operations';
import { PLACEHOLDER_PARTS, type PlaceholderPart } from './placeholders';

const moduleName = (extension: StageExtension, index: number) => extension.name || `module ${index + 1}`;

/**
 * Installs the modules in order and puts the operations they return into the table. Returns
 * which module provides each operation.
 */
export function installExtensions(
  ctx: StageContext,
  extensions: readonly StageExtension[],
  ops: StageOperations,
): Map<StageOperationName, string> {
  const providers = new Map<StageOperationName, string>();
  extensions.forEach((extension, index) => {
    const name = moduleName(extension, index);
    const operations = extension(ctx) ?? {};
    for (const op of Object.keys(operations) as StageOperationName[]) {
      const earlier = providers.get(op);
      if (earlier !== undefined) throw new Error(`Stage modules ${earlier} and ${name} both provide the operation ${op}.`);
      providers.set(op, name);
    }
    // In place at once: a later module may call an earlier one's operations while it installs.
    Object.assign(ops, operations);
  });
  return providers;
}

export interface PendingPart {
  part: PlaceholderPart;
  operations: StageOperationName[];
}

/** The parts whose operations no module provides yet, each with the operations still missing. */
export function pendingPlaceholders(provided: ReadonlySet<StageOperationName> | ReadonlyMap<StageOperationName, unknown>): PendingPart[] {
  const out: PendingPart[] = [];
  for (const [part, names] of Object.entries(PLACEHOLDER_PARTS) as [PlaceholderPart, readonly StageOperationName[]][]) {
    const missing = names.filter((n) => !provided.has(n));
    if (missing.length) out.push({ part, operations: missing });
  }
  return out;
}

/** One line for the development console: which parts still run on placeholders. */
export function describePending(pending: readonly PendingPart[]): string {
  if (!pending.length) return 'Every stage operation is provided by a module.';
  const parts = pending.map((p) =>
    p.operations.length === PLACEHOLDER_PARTS[p.part].length ? p.part : `${p.part} (${p.operations.join(', ')})`,
  );
  return `Stage operations still on placeholders: ${parts.join('; ')}.`;
}
