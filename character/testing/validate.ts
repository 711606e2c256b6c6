import { validateBytes } from 'gltf-validator';

/** Khronos validator errors of a GLB, as readable lines (empty when the file is valid). */
export async function glbErrors(bytes: ArrayBuffer): Promise<string[]> {
  const report = await validateBytes(new Uint8Array(bytes), { maxIssues: 50 });
  return report.issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} ${m.pointer ?? ''}: ${m.message}`);
}
