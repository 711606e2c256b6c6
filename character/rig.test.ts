import { describe, expect, it } from 'vitest';
import { Box3, Mesh, Raycaster, type SkinnedMesh, Vector3 } from 'three';
import { headBlend, preparedFileName, prepareRig, exportRig, type PreparedRig } from './rig';
import { nodesOf, preciseBox, skinnedMeshesOf } from './names';
import {
  animatedModel,
  flatModel,
  glbJson,
  meshlessModel,
  toGlb,
  twoBoneFigure,
  unriggedModel,
  withCameraAndLight,
  withRequiredExtension,
  type GltfJson,
} from './testing/models';
import { glbErrors } from './testing/validate';

/** name → {parent name, extras} for every node of an exported file. */
function tree(json: GltfJson): Map<string, { parent: string | null; extras?: Record<string, unknown>; index: number }> {
  const parents = new Map<number, number>();
  json.nodes.forEach((n, i) => n.children?.forEach((c) => parents.set(c, i)));
  const out = new Map<string, { parent: string | null; extras?: Record<string, unknown>; index: number }>();
  json.nodes.forEach((n, i) => {
    const p = parents.get(i);
    out.set(n.name ?? `#${i}`, { parent: p === undefined ? null : (json.nodes[p].name ?? `#${p}`), extras: n.extras, index: i });
  });
  return out;
}

/** Head weight found by casting a ray at a marker, as the face check does. */
function headWeightOnRay(rig: PreparedRig, marker: 'eyeL' | 'eyeR' | 'mouth', downOffset: number): number {
  const meshes = skinnedMeshesOf(rig.root);
  const node = rig.markers[marker];
  const origin = node.getWorldPosition(new Vector3()).add(new Vector3(0, -downOffset, 0));
  const hit = new Raycaster(origin.clone().add(new Vector3(0, 0, 2)), new Vector3(0, 0, -1)).intersectObjects(meshes)[0];
  expect(hit, `ray through ${marker}`).toBeTruthy();
  const mesh = hit.object as SkinnedMesh;
  const head = mesh.skeleton.bones.indexOf(rig.headBone);
  const idx = mesh.geometry.getAttribute('skinIndex');
  const wts = mesh.geometry.getAttribute('skinWeight');
  const hw = (v: number) => [0, 1, 2, 3].reduce((s, k) => s + (idx.getComponent(v, k) === head ? wts.getComponent(v, k) : 0), 0);
  const b = hit.barycoord!;
  return b.x * hw(hit.face!.a) + b.y * hw(hit.face!.b) + b.z * hw(hit.face!.c);
}

describe('headBlend', () => {
  it.each([
    // t, joint, width, expected
    [0.59, 0.68, 0.16, 0],
    [0.6, 0.68, 0.16, 0],
    [0.68, 0.68, 0.16, 0.5],
    [0.76, 0.68, 0.16, 1],
    [0.9, 0.68, 0.16, 1],
    [0.6799, 0.68, 0, 0],
    [0.68, 0.68, 0, 1],
  ])('t=%s joint=%s width=%s → %s', (t, j, w, expected) => {
    expect(headBlend(t, j, w)).toBeCloseTo(expected, 6);
  });
});

describe('preparedFileName', () => {
  it.each([
    ['My Hero (2).glb', 'My-Hero-2--Wobblet.glb'],
    ['.glb', 'Character-Wobblet.glb'],
    ['robot_v1-final.GLB', 'robot_v1-final-Wobblet.glb'],
    ['Ünïcode bär.glb', '-n-code-b-r-Wobblet.glb'],
  ])('%s → %s', (source, expected) => expect(preparedFileName(source)).toBe(expected));
});

describe('prepareRig on an unrigged model', () => {
  it('writes the prepared-character node tree and extras, one metre tall, valid glTF', async () => {
    const bytes = await toGlb(withCameraAndLight(unriggedModel({ height: 10, markers: true })));
    const rig = await prepareRig(bytes, { position: { x: 0.1, y: 0, z: 0 } }, false);
    expect(rig.analysis).toMatchObject({ meshCount: 1, hadSkeleton: false, animationCount: 0 });
    expect(rig.analysis.originalHeight).toBeCloseTo(10, 5);
    expect(rig.analysis.triangleCount).toBe(rig.analysis.vertexCount / 3);
    const box = preciseBox(rig.root);
    expect(box.max.y - box.min.y).toBeCloseTo(1, 6);
    expect(box.min.y).toBeCloseTo(0, 6);

    const out = await exportRig(rig.root, rig.animations);
    expect(out.type).toBe('model/gltf-binary');
    const glb = await out.arrayBuffer();
    expect(await glbErrors(glb)).toEqual([]);
    const json = glbJson(glb);
    const nodes = tree(json);
    const root = nodes.get('Wobblet_AutoRig')!;
    expect(root.parent).toBeNull();
    expect(json.scenes[json.scene ?? 0].nodes).toEqual([root.index]);
    expect(json.nodes[root.index].translation).toEqual([0.1, 0, 0]);
    expect(root.extras).toMatchObject({ wobbletSetupPosition: [0.1, 0, 0] });
    // No head-like node: the source root's world scale inside the one-metre group.
    (root.extras!.wobbletSourceFaceScale as number[]).forEach((v) => expect(v).toBeCloseTo(0.1, 6));
    expect(root.extras).not.toHaveProperty('wobbletPreserveSourceRig');
    const alignment = root.extras!.wobbletAccessorySourceAlignment as number[];
    expect(alignment).toHaveLength(16);
    expect(alignment[0]).toBeCloseTo(0.1, 6); // column-major: uniform scale 1 / 10
    expect(alignment[13]).toBeCloseTo(0, 6); // bottom already on y = 0
    expect(nodes.get('OneMetreCharacter')!.parent).toBe('Wobblet_AutoRig');
    expect(nodes.get('Wobblet_ImportOrientation')).toMatchObject({ parent: 'OneMetreCharacter', extras: { wobbletFacingConfirmed: true } });
    // The source file's scene (named by the exporter that wrote it) sits in the orientation group.
    expect(nodes.get('AuxScene')!.parent).toBe('Wobblet_ImportOrientation');
    expect(nodes.get('Model')!.parent).toBe('AuxScene');
    expect(nodes.get('Body')!.parent).toBe('Wobblet_AutoRig');
    expect(nodes.get('Head')!.parent).toBe('Body');
    for (const [name, key] of [['EyeL', 'eyeL'], ['EyeR', 'eyeR'], ['Mouth', 'mouth']]) {
      expect(nodes.get(name)).toMatchObject({ parent: 'Head', extras: { name, wobbletFaceMarker: key } });
      expect(nodes.get(`Source_${name}`)).toMatchObject({ parent: 'Model', extras: { name: `Source_${name}` } });
    }
    expect(nodes.has('ShotCamera')).toBe(false);
    expect(nodes.has('Lamp')).toBe(false);
    const figure = json.nodes[nodes.get('Figure')!.index];
    expect(json.skins![figure.skin!].joints).toEqual([nodes.get('Body')!.index, nodes.get('Head')!.index]);
    // Body at the pivot (0), Head at the joint: limited to just under the face markers.
    expect(json.nodes[nodes.get('Body')!.index].translation ?? [0, 0, 0]).toEqual([0, 0, 0]);
    const headY = json.nodes[nodes.get('Head')!.index].translation![1];
    expect(headY).toBeCloseTo(rig.analysis.headJointLimit!, 5);
    rig.dispose();
  });

  it('limits the head joint to just under the face markers', async () => {
    // Markers at 0.88 / 0.88 / 0.80 of the height: 0.80 − 0.09 − 0.37 × 0.16 = 0.6508
    const bytes = await toGlb(unriggedModel({ markers: true }));
    const rig = await prepareRig(bytes, { headJoint: 0.9, blendWidth: 0.16 }, false);
    expect(rig.analysis.headJointLimit).toBeCloseTo(0.6508, 4);
    expect(rig.headBone.getWorldPosition(new Vector3()).y).toBeCloseTo(0.6508, 4);
    rig.dispose();
  });

  it('blends by height, keeps the body pivot under the joint and names unnamed meshes', async () => {
    const bytes = await toGlb(unriggedModel({ named: false }));
    const rig = await prepareRig(bytes, { headJoint: 0.5, bodyPivot: 0.9, blendWidth: 0 }, true);
    expect(rig.bodyBone.getWorldPosition(new Vector3()).y).toBeCloseTo(0.5, 6);
    expect(rig.headBone.position.y).toBeCloseTo(0, 6);
    const [mesh] = skinnedMeshesOf(rig.root);
    expect(mesh.name).toBe('CharacterMesh_1');
    expect(mesh.geometry.getAttribute('color')).toBeTruthy();
    const pos = mesh.geometry.getAttribute('position');
    const w = mesh.geometry.getAttribute('skinWeight');
    const v = new Vector3();
    for (let i = 0; i < pos.count; i += 7) {
      mesh.getVertexPosition(i, v).applyMatrix4(mesh.matrixWorld);
      if (v.y < 0.49) expect(w.getY(i)).toBe(0);
      if (v.y > 0.51 && v.y < 0.7) expect(w.getY(i)).toBe(1); // hard cut; the face repair only adds head weight
    }
    rig.dispose();
  });

  it('repairs a face that would turn half with the body: rays on the markers see ≥ 0.95 head weight', async () => {
    // Without source markers the mouth is placed low enough that the default blend reaches it.
    const bytes = await toGlb(unriggedModel());
    const rig = await prepareRig(bytes, {}, false);
    const [mesh] = skinnedMeshesOf(rig.root);
    const lowest = Math.min(...Object.values(rig.markers).map((m) => m.getWorldPosition(new Vector3()).y));
    for (const piece of ['eyeL', 'eyeR', 'mouth'] as const) {
      for (const offset of [0, 0.06]) expect(headWeightOnRay(rig, piece, offset)).toBeGreaterThanOrEqual(0.95);
    }
    const pos = mesh.geometry.getAttribute('position');
    const w = mesh.geometry.getAttribute('skinWeight');
    const v = new Vector3();
    let raised = 0;
    for (let i = 0; i < pos.count; i++) {
      mesh.getVertexPosition(i, v).applyMatrix4(mesh.matrixWorld);
      const planned = headBlend(v.y, 0.68, 0.16);
      expect(w.getY(i)).toBeGreaterThanOrEqual(planned - 1e-6); // never away from the head
      if (v.y >= lowest - 0.08 + 1e-4) expect(w.getY(i)).toBeCloseTo(1, 5);
      if (w.getY(i) > planned + 1e-4) raised++;
    }
    expect(raised).toBeGreaterThan(0);
    rig.dispose();
  });

  it('measures the height after the orientation rotation', async () => {
    const bytes = await toGlb(unriggedModel({ height: 2 }));
    const rig = await prepareRig(bytes, { rotation: { x: 90, y: 0, z: 0 } }, false);
    // Lying down, the figure's thickness (0.4 × 2 units) is the height.
    expect(rig.analysis.originalHeight).toBeCloseTo(0.8, 2);
    rig.dispose();
  });
});

describe('prepareRig on rigged sources', () => {
  it('keeps a Body/Head rig with its skin weights and all its animations', async () => {
    const { scene, animations } = twoBoneFigure({ animated: true });
    const rig = await prepareRig(await toGlb(scene, animations), {}, true);
    expect(rig.analysis).toMatchObject({ preservedRig: true, hadSkeleton: true, animationCount: 1 });
    expect(rig.animations.map((a) => a.name)).toEqual(['Nod']);
    expect(rig.root.userData).toMatchObject({ wobbletPreserveSourceRig: true, wobbletSourceFaceScale: [1, 1, 1] });
    expect(rig.headBone.parent).toBe(rig.bodyBone);
    expect(rig.markers.eyeL.parent).toBe(rig.headBone);
    rig.dispose();
    const again = await prepareRig(await toGlb(scene, animations), {}, false);
    const glb = await (await exportRig(again.root, again.animations)).arrayBuffer();
    expect(await glbErrors(glb)).toEqual([]);
    const json = glbJson(glb);
    const nodes = tree(json);
    expect(nodes.get('Wobblet_AutoRig')!.extras).toMatchObject({ wobbletPreserveSourceRig: true });
    expect(nodes.get('Head')!.parent).toBe('Body');
    expect(nodes.get('EyeL')!.parent).toBe('Head');
    expect(json.animations).toHaveLength(1);
    again.dispose();
  });

  it('rigs anew a skin that uses a bone outside Body, baking its pose and keeping only morph clips', async () => {
    const { scene, animations } = twoBoneFigure({ foreignRoot: true, animated: true });
    scene.getObjectByName('Head')!.rotation.z = 0.3; // a posed head: baked into the new mesh
    const source = await prepareRig(await toGlb(scene, animations), {}, false);
    expect(source.analysis.preservedRig).toBeUndefined();
    expect(source.animations).toEqual([]);
    const names = nodesOf(source.root).map((n) => n.name);
    expect(names).not.toContain('Hips');
    expect(names.filter((n) => n === 'Body')).toHaveLength(1);
    const [mesh] = skinnedMeshesOf(source.root);
    expect(mesh.skeleton.bones.map((b) => b.name)).toEqual(['Body', 'Head']);
    expect(preciseBox(source.root).max.y).toBeCloseTo(1, 5);
    source.dispose();

    const morph = animatedModel();
    const rig = await prepareRig(await toGlb(morph.scene, morph.animations), {}, false);
    expect(rig.animations.map((a) => a.name)).toEqual(['Twitch', 'TwitchAgain']);
    const glb = await (await exportRig(rig.root, rig.animations)).arrayBuffer();
    expect(await glbErrors(glb)).toEqual([]);
    rig.dispose();
  });
});

describe('prepareRig failures', () => {
  it.each([
    ['no mesh', () => toGlb(meshlessModel()), 'This GLB contains no usable mesh.'],
    ['zero height', () => toGlb(flatModel()), 'The model has no measurable height.'],
    ['not glTF', async () => new TextEncoder().encode('hello, not a model').buffer as ArrayBuffer, 'Could not prepare this GLB.'],
    ['truncated', async () => (await toGlb(unriggedModel())).slice(0, 300), 'Could not prepare this GLB.'],
    [
      'compressed mesh',
      async () => withRequiredExtension(await toGlb(unriggedModel()), 'EXT_meshopt_compression'),
      'This file uses EXT_meshopt_compression, a compressed format that is not supported.',
    ],
  ])('%s', async (_, make, message) => {
    await expect(prepareRig(await make(), {}, false)).rejects.toThrow(message);
  });

  it('reports an export the exporter cannot make', async () => {
    const broken = new Mesh();
    (broken as unknown as { geometry: unknown }).geometry = { attributes: {} };
    await expect(exportRig(broken, [])).rejects.toThrow('Could not export the rigged GLB.');
  });

  it('keeps the bounds of every mesh when baking (no vertex left behind)', async () => {
    const { scene } = twoBoneFigure({ foreignRoot: true });
    const before = new Box3().setFromObject(scene, true);
    const rig = await prepareRig(await toGlb(scene), {}, false);
    const after = preciseBox(rig.root);
    expect(after.max.x - after.min.x).toBeCloseTo((before.max.x - before.min.x) / (before.max.y - before.min.y), 5);
    rig.dispose();
  });
});
