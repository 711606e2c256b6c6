import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';

const root = fileURLToPath(new URL('.', import.meta.url));

/** One build setting, as scripts/config.sh reads it (the environment wins over wobblet.config). */
export function wobbletSetting(name: string): string {
  return execFileSync(resolve(root, 'scripts/config.sh'), [name], { encoding: 'utf8' }).trim();
}

export default defineConfig({
  root: resolve(root, 'assets'),
  base: '/',
  publicDir: resolve(root, 'build/public'),
  plugins: [react()],
  define: {
    __WOBBLET_CONTAINER_KEY__: JSON.stringify(wobbletSetting('WOBBLET_CONTAINER_KEY')),
  },
  build: {
    outDir: resolve(root, 'build/page'),
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 4096,
    // No inline data: every asset is a file the host's store can serve by path.
    assetsInlineLimit: 0,
  },
  worker: { format: 'es' },
  server: { fs: { allow: [root] } },
});
