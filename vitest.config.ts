import { defineConfig } from 'vitest/config';
import { wobbletSetting } from './vite.config';

const define = { __WOBBLET_CONTAINER_KEY__: JSON.stringify(wobbletSetting('WOBBLET_CONTAINER_KEY')) };
const sources = ['app', 'tracking', 'stage', 'character', 'face', 'builder', 'library', 'recording', 'assets', 'tools', 'bench'];

export default defineConfig({
  define,
  test: {
    projects: [
      {
        extends: true,
        define,
        test: {
          name: 'unit',
          include: sources.map((d) => `${d}/**/*.test.{ts,tsx}`),
          environment: 'node',
          testTimeout: 30_000,
        },
      },
      {
        extends: true,
        define,
        test: {
          name: 'e2e',
          include: ['e2e/*.e2e.ts'],
          environment: 'node',
          testTimeout: 180_000,
          hookTimeout: 180_000,
          // One browser at a time: the machine has two cores.
          fileParallelism: false,
        },
      },
      {
        extends: true,
        define,
        test: {
          name: 'host',
          include: ['e2e/host/*.e2e.ts'],
          environment: 'node',
          testTimeout: 180_000,
          hookTimeout: 180_000,
          fileParallelism: false,
        },
      },
    ],
  },
});
