import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { prepareMaterials } from './materials';

function scene() {
  const map = new THREE.Texture();
  const shared = new THREE.MeshBasicMaterial({ color: 0x336699, map, opacity: 0.5, name: 'Skin', side: THREE.DoubleSide });
  shared.userData.origin = 'import';
  const solid = new THREE.MeshStandardMaterial();
  const a = new THREE.Mesh(new THREE.BoxGeometry(), shared);
  const b = new THREE.Mesh(new THREE.BoxGeometry(), [solid, shared]);
  const c = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshStandardMaterial());
  a.castShadow = b.receiveShadow = c.castShadow = true;
  const root = new THREE.Group();
  root.add(a, b, c);
  return { root, a, b, c, shared, solid, map };
}

describe('material preparation', () => {
  it('turns shadows off and makes every material of a see-through mesh transparent without depth writes', () => {
    const { root, a, b, c, solid } = scene();
    prepareMaterials(root);
    for (const m of [a, b, c]) expect([m.castShadow, m.receiveShadow]).toEqual([false, false]);
    expect([solid.transparent, solid.depthWrite, solid.depthTest]).toEqual([true, false, true]);
    expect((c.material as THREE.Material).transparent).toBe(false);
    expect(b.renderOrder).toBe(0);
  });

  it('with force-lit converts each unlit material once, keeps its look and raises overlay draw order', () => {
    const { root, a, b, shared, map } = scene();
    let disposed = 0;
    shared.addEventListener('dispose', () => (disposed += 1));
    prepareMaterials(root, { forceLit: true, overlay: true });
    const lit = a.material as unknown as THREE.MeshStandardMaterial;
    expect(lit.isMeshStandardMaterial).toBe(true);
    expect((b.material as THREE.Material[])[1]).toBe(lit);
    expect(lit.color.getHex()).toBe(0x336699);
    expect([lit.map, lit.opacity, lit.transparent, lit.side, lit.name]).toEqual([map, 0.5, true, THREE.DoubleSide, 'Skin']);
    expect([lit.roughness, lit.metalness]).toEqual([0.68, 0.04]);
    expect(lit.userData).toEqual({ origin: 'import' });
    expect(lit.userData).not.toBe(shared.userData);
    expect(disposed).toBe(1);
    expect(a.renderOrder).toBe(20);
  });
});
