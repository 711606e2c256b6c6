import { describe, expect, it } from 'vitest';
import { createHeadlessStage } from '../stage/testing/headlessStage';
import { stageModules } from './stageModules';

describe("the page's stage modules", () => {
  it('install together and leave no part on placeholders', () => {
    const stage = createHeadlessStage({}, stageModules);
    expect(stage.placeholders.map((p) => p.part)).toEqual([]);
    stage.ops.dispose();
  });
});
