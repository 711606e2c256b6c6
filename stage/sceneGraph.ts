// The stage's scene graph: the scene with its background colour, the fixed camera and its home
// pose, the studio lights, the layers and frames that the character and the other modules hang
// from, and the hidden placeholder character that gives the head binding a target until the
// first real model is loaded.
import * as THREE from 'three';
import type { StageNodes } from './context';
import { createStudioLights, type StudioLightRig } from './lighting';
import { STAGE_BACKGROUND } from './records';
import { HOME_OBJECT_POSITION } from './setupRecords';

export const CAMERA_HOME = { position: new THREE.Vector3(0, 0.15, 4.4), target: new THREE.Vector3(0, 0, 0) };

export interface StageSceneGraph {
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  /** Puts the camera back to its home pose. */
  homeCamera(): void;
  lightRig: StudioLightRig;
  nodes: StageNodes;
  /** The hidden placeholder character and its `Head`. */
  demo: { root: THREE.Group; head: THREE.Object3D };
}

export function buildSceneGraph(): StageSceneGraph {
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(STAGE_BACKGROUND);

  const camera = new THREE.PerspectiveCamera(36, 1, 0.01, 100);
  const homeCamera = () => {
    camera.position.copy(CAMERA_HOME.position);
    camera.up.set(0, 1, 0);
    camera.lookAt(CAMERA_HOME.target);
    camera.updateMatrixWorld();
  };
  homeCamera();

  const lightRig = createStudioLights();
  scene.add(lightRig.global);
  for (const l of lightRig.slots) scene.add(l, l.target);

  const virtualBackground = named('VirtualBackground');
  const coverLayer = named('CoverImageLayer');
  const followGroup = new THREE.Group();
  const manualTransform = named('CharacterManualTransform');
  const characterTransformHandle = new THREE.Object3D();
  characterTransformHandle.name = 'CharacterTransformHandle';
  scene.add(virtualBackground, coverLayer, followGroup, characterTransformHandle);
  followGroup.add(manualTransform);
  manualTransform.position.set(HOME_OBJECT_POSITION.x, HOME_OBJECT_POSITION.y, HOME_OBJECT_POSITION.z);

  const demo = buildDemoCharacter();
  manualTransform.add(demo.root);

  // The head frame sits beside the head binding; the insets hang from it, hidden until shown.
  const faceReferenceRig = named('FaceReferenceRig');
  const faceInsets = named('FaceInsets');
  faceInsets.visible = false;
  faceInsets.userData.independentFaceColor = true;
  const multiInsetSelection = named('MultiInsetSelection');
  faceInsets.add(multiInsetSelection);
  faceReferenceRig.add(faceInsets);
  demo.head.parent?.add(faceReferenceRig);
  const bodyAccessoryRig = named('BodyAccessoryRig');
  manualTransform.add(bodyAccessoryRig);

  const nodes: StageNodes = {
    globalLight: lightRig.global,
    studioLights: lightRig.slots,
    virtualBackground,
    coverLayer,
    followGroup,
    manualTransform,
    characterTransformHandle,
    bodyAccessoryRig,
    faceReferenceRig,
    faceInsets,
    multiInsetSelection,
  };
  return { scene, camera, homeCamera, lightRig, nodes, demo };
}

function named(name: string): THREE.Group {
  const g = new THREE.Group();
  g.name = name;
  return g;
}

/** `DemoCharacter`: a body capsule, `Neck` and `Head` with a skull sphere; invisible. */
function buildDemoCharacter(): { root: THREE.Group; head: THREE.Object3D } {
  const root = new THREE.Group();
  root.name = 'DemoCharacter';
  const body = new THREE.Mesh(
    new THREE.CapsuleGeometry(0.48, 0.9, 8, 20),
    new THREE.MeshStandardMaterial({ color: 0x7386a6, roughness: 0.7 }),
  );
  body.position.y = -0.35;
  const neck = new THREE.Group();
  neck.name = 'Neck';
  neck.position.y = 0.25;
  const head = new THREE.Group();
  head.name = 'Head';
  head.position.y = 0.62;
  const skull = new THREE.Mesh(
    new THREE.SphereGeometry(0.52, 48, 32),
    new THREE.MeshStandardMaterial({ color: 0xede6db, roughness: 0.8 }),
  );
  skull.scale.set(0.86, 1, 0.78);
  head.add(skull);
  neck.add(head);
  root.add(body, neck);
  root.visible = false;
  return { root, head };
}

/** Releases every geometry, material, texture and skeleton under `root`. */
export function disposeObject(root: THREE.Object3D): void {
  root.traverse((node) => {
    const mesh = node as THREE.Mesh;
    mesh.geometry?.dispose?.();
    for (const m of materialsOf(mesh)) {
      for (const value of Object.values(m)) if ((value as THREE.Texture)?.isTexture) (value as THREE.Texture).dispose();
      m.dispose();
    }
    (node as THREE.SkinnedMesh).skeleton?.dispose?.();
  });
}

export function materialsOf(mesh: THREE.Mesh): THREE.Material[] {
  return mesh.material ? (Array.isArray(mesh.material) ? mesh.material : [mesh.material]) : [];
}
