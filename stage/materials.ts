// Material preparation for every model put on the stage.
import * as THREE from 'three';
import type { MaterialOptions } from './context';

/** A lit physically based copy of an unlit material, keeping its look-defining members. */
export function litCopyOf(basic: THREE.MeshBasicMaterial): THREE.MeshStandardMaterial {
  const lit = new THREE.MeshStandardMaterial({
    color: basic.color.clone(),
    map: basic.map,
    lightMap: basic.lightMap,
    lightMapIntensity: basic.lightMapIntensity,
    aoMap: basic.aoMap,
    aoMapIntensity: basic.aoMapIntensity,
    alphaMap: basic.alphaMap,
    envMap: basic.envMap,
    opacity: basic.opacity,
    transparent: basic.transparent || basic.opacity < 1,
    alphaTest: basic.alphaTest,
    side: basic.side,
    depthTest: basic.depthTest,
    depthWrite: basic.depthWrite,
    vertexColors: basic.vertexColors,
    wireframe: basic.wireframe,
    blending: basic.blending,
    blendSrc: basic.blendSrc,
    blendDst: basic.blendDst,
    blendEquation: basic.blendEquation,
    premultipliedAlpha: basic.premultipliedAlpha,
    dithering: basic.dithering,
    roughness: 0.68,
    metalness: 0.04,
  });
  lit.name = basic.name;
  lit.userData = structuredCloneSafe(basic.userData);
  return lit;
}

function structuredCloneSafe(data: Record<string, unknown>): Record<string, unknown> {
  try {
    return structuredClone(data);
  } catch {
    return { ...data };
  }
}

export function prepareMaterials(root: THREE.Object3D, options: MaterialOptions = {}): void {
  const converted = new Map<THREE.Material, THREE.Material>();
  root.traverse((node) => {
    const mesh = node as THREE.Mesh;
    if (!mesh.isMesh) return;
    mesh.castShadow = false;
    mesh.receiveShadow = false;
    let materials = Array.isArray(mesh.material) ? mesh.material : [mesh.material];
    if (options.forceLit) {
      materials = materials.map((m) => {
        if (!(m as THREE.MeshBasicMaterial).isMeshBasicMaterial) return m;
        let lit = converted.get(m);
        if (!lit) {
          lit = litCopyOf(m as THREE.MeshBasicMaterial);
          converted.set(m, lit);
        }
        return lit;
      });
      mesh.material = Array.isArray(mesh.material) ? materials : materials[0];
    }
    if (materials.some((m) => m.transparent || m.opacity < 1)) {
      for (const m of materials) {
        m.transparent = true;
        m.depthTest = true;
        m.depthWrite = false;
      }
      if (options.overlay) mesh.renderOrder = Math.max(mesh.renderOrder, 20);
    }
  });
  for (const old of converted.keys()) old.dispose();
}
