// A character's backup copy in the user's documents folder, removed with the character. Only a
// file directly inside Wobblet/Characters, Wobblet/Accessories or Wobblet/HeadHair is touched.
import { BaseDirectory, exists, hostAvailable, remove } from '../app/host';

const BACKUP_PATH = /^Wobblet\/(?:Characters|Accessories|HeadHair)\/[^/\\]+$/;

/** Whether `path` may name a backup file at all. */
export function isBackupPath(path: unknown): path is string {
  return typeof path === 'string' && BACKUP_PATH.test(path) && !path.includes('..');
}

/** Removes the backup file when the host is present, the path is a backup path and the file exists. */
export async function deleteBackupFile(path: string): Promise<void> {
  if (!hostAvailable() || !isBackupPath(path)) return;
  const options = { baseDir: BaseDirectory.Document };
  if (await exists(path, options)) await remove(path, options);
}
