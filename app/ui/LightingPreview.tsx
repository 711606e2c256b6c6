// A small live preview of the studio lighting on a plain bear figure. It has its own renderer and
// renders only when something changes.
import { useEffect, useRef, useState } from 'react';
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { applyLightingToRig, createStudioLights } from '../../stage/lighting';
import type { StudioLighting } from '../../stage/records';
import { t } from '../i18n';

export const PREVIEW_MODEL = '/assets/bear-modelblank-light.glb';

interface PreviewScene {
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  rig: ReturnType<typeof createStudioLights>;
}

export function LightingPreview({ lighting }: { lighting: StudioLighting }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const previewRef = useRef<PreviewScene | null>(null);
  const lightingRef = useRef(lighting);
  const [failed, setFailed] = useState(false);
  lightingRef.current = lighting;

  const draw = () => {
    const p = previewRef.current;
    if (!p) return;
    try {
      applyLightingToRig(p.rig, lightingRef.current);
      p.renderer.render(p.scene, p.camera);
    } catch (error) {
      console.warn('Lighting preview update failed.', error);
    }
  };

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    let renderer: THREE.WebGLRenderer;
    try {
      renderer = new THREE.WebGLRenderer({ canvas, antialias: true, alpha: true, powerPreference: 'low-power' });
    } catch (error) {
      console.warn('Lighting preview could not start.', error);
      setFailed(true);
      return;
    }
    renderer.setClearColor(0x000000, 0);
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    renderer.toneMapping = THREE.ACESFilmicToneMapping;
    renderer.toneMappingExposure = 1.05;
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(31, 1, 0.01, 100);
    camera.position.set(0, 0.03, 4.2);
    camera.lookAt(0, 0, 0);
    const rig = createStudioLights({ global: 'LightingPreviewGlobal', slot: 'LightingPreviewSlot' });
    scene.add(rig.global);
    for (const l of rig.slots) scene.add(l, l.target);
    previewRef.current = { renderer, scene, camera, rig };
    let disposed = false;

    const resize = () => {
      const w = Math.max(1, Math.round(canvas.clientWidth));
      const h = Math.max(1, Math.round(canvas.clientHeight));
      renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
      draw();
    };
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;
    observer?.observe(canvas);
    resize();
    // The browser may take the context away and give it back (three.js rebuilds its state): draw again.
    canvas.addEventListener('webglcontextrestored', draw);

    new GLTFLoader().load(
      PREVIEW_MODEL,
      (gltf) => {
        if (disposed) return;
        const bear = gltf.scene;
        bear.name = 'LightingPreviewBear';
        const box = new THREE.Box3().setFromObject(bear);
        const size = box.getSize(new THREE.Vector3());
        const longest = Math.max(size.x, size.y, size.z) || 1;
        const scale = 1.72 / longest;
        const centre = box.getCenter(new THREE.Vector3());
        bear.scale.setScalar(scale);
        bear.position.set(-centre.x * scale, -centre.y * scale - 0.02, -centre.z * scale);
        scene.add(bear);
        draw();
      },
      undefined,
      () => draw(),
    );

    return () => {
      disposed = true;
      observer?.disconnect();
      canvas.removeEventListener('webglcontextrestored', draw);
      scene.traverse((n) => {
        const mesh = n as THREE.Mesh;
        mesh.geometry?.dispose();
        const mats = mesh.material ? (Array.isArray(mesh.material) ? mesh.material : [mesh.material]) : [];
        for (const m of mats) {
          for (const value of Object.values(m)) if ((value as THREE.Texture)?.isTexture) (value as THREE.Texture).dispose();
          m.dispose();
        }
      });
      // The context goes with the panel: a page holds only a few, and the browser takes the
      // oldest one (the stage's) away when one too many is alive.
      renderer.dispose();
      renderer.forceContextLoss();
      previewRef.current = null;
    };
  }, []);

  useEffect(draw, [lighting]);

  if (failed) return null;
  return <canvas ref={canvasRef} className="lighting-preview" aria-label={t('3D lighting preview')} />;
}
