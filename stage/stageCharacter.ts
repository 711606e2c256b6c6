// The stage's record of the current character: its root under `CharacterManualTransform`, the head
// binding, the rest matrices and the bounds measured once per load. The character module loads and
// rigs models; the stage only keeps the record and swaps the root.
import * as THREE from 'three';
import type { StageCharacter } from './context';

export interface CharacterSlot {
  character: StageCharacter;
  /** Captures rest matrices and bounds of the current character. */
  measure(): void;
  /** Puts a new character root in place of the current one (no disposal of the old one). */
  replaceRoot(root: THREE.Object3D, binding: THREE.Object3D | null, bindingValue: string): void;
}

export function createCharacterSlot(
  manualTransform: THREE.Object3D,
  placeholder: { root: THREE.Object3D; head: THREE.Object3D },
): CharacterSlot {
  const character: StageCharacter = {
    root: placeholder.root,
    placeholder: true,
    binding: placeholder.head,
    bindingValue: 'Head',
    restMatrices: new Map<THREE.Object3D, THREE.Matrix4>(),
    bounds: new THREE.Box3(),
    animations: [],
  };

  const measure = () => {
    character.restMatrices.clear();
    character.root.traverse((n) => character.restMatrices.set(n, n.matrix.clone()));
    // Bounds in the space of CharacterManualTransform: measured in the world, then brought back.
    character.root.updateMatrix();
    character.root.updateMatrixWorld(true);
    manualTransform.updateMatrixWorld(true);
    const inverse = manualTransform.matrixWorld.clone().invert();
    const box = new THREE.Box3();
    const visible = character.root.visible;
    character.root.visible = true;
    box.setFromObject(character.root, true);
    character.root.visible = visible;
    if (!box.isEmpty()) box.applyMatrix4(inverse);
    character.bounds.copy(box);
  };

  const replaceRoot = (root: THREE.Object3D, binding: THREE.Object3D | null, bindingValue: string) => {
    if (character.root.parent) character.root.parent.remove(character.root);
    manualTransform.add(root);
    character.root = root;
    character.placeholder = root === placeholder.root;
    character.binding = binding;
    character.bindingValue = bindingValue;
  };

  return { character, measure, replaceRoot };
}
