import { describe, expect, it } from 'vitest';
import { editRequest, rigOptionsFor, storedRig } from './builderRequests';

describe('builder requests', () => {
  it('edits a stored design over the defaults, with the stored rig only when all three numbers are usable', () => {
    const [design, name, editing] = editRequest({ id: 'c1', name: 'Bo', builder: { design: { body: 'ball', earSize: 9 }, rig: { bodyPivot: 0.1, headJoint: 0.5, blendWidth: 0.2 } } });
    expect([design.body, design.earSize, design.nose, name]).toEqual(['ball', 1.6, 'muzzle', 'Bo']);
    expect(editing).toEqual({ id: 'c1', body: 'ball', rig: { bodyPivot: 0.1, headJoint: 0.5, blendWidth: 0.2 } });
    expect(storedRig({ bodyPivot: 0.1, headJoint: 'x', blendWidth: 0.2 })).toBeNull();
    expect(storedRig(null)).toBeNull();
  });

  it.each([
    ['a new character', undefined, 'biped', { headJoint: 0.62, bodyPivot: 0, blendWidth: 0.12 }],
    ['an edit with the same body', { id: 'c', body: 'biped', rig: { headJoint: 0.5, bodyPivot: 0.1, blendWidth: 0.3 } }, 'biped', { headJoint: 0.5, bodyPivot: 0.1, blendWidth: 0.3 }],
    ['an edit with another body', { id: 'c', body: 'ball', rig: { headJoint: 0.5, bodyPivot: 0.1, blendWidth: 0.3 } }, 'biped', { headJoint: 0.62, bodyPivot: 0, blendWidth: 0.12 }],
    ['an edit without a rig', { id: 'c', body: 'biped', rig: null }, 'biped', { headJoint: 0.62, bodyPivot: 0, blendWidth: 0.12 }],
  ])('rig options for %s', (_, editing, body, expected) => {
    expect(rigOptionsFor(0.62, body, editing)).toEqual(expected);
  });
});
