import { useCallback, useEffect, useRef, useState } from 'react';
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { TransformControls } from 'three/examples/jsm/controls/TransformControls.js';
import { t } from '../../app/i18n';
import { disposeModel } from '../names';
import {
  DEFAULT_RIG_OPTIONS,
  exportRig,
  mergeRigOptions,
  preparedFileName,
  prepareRig,
  type PreparedRig,
  type RigAnalysis,
  type RigOptions,
} from '../rig';
import './characterSetup.css';

export interface CharacterSetupDialogProps {
  initialFile?: File | null;
  initialOptions?: Partial<RigOptions> | null;
  onCancel(): void;
  onComplete(file: File, options: RigOptions): void;
}

const DEG = Math.PI / 180;
const pct = (v: number) => `${Math.round(v * 100)}%`;
const grouped = (n: number) => n.toLocaleString();

interface Preview {
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  orbit: OrbitControls;
  gizmo: TransformControls;
  overlay: THREE.Group;
  rig: PreparedRig | null;
  rests: { body: THREE.Quaternion; head: THREE.Quaternion } | null;
  frame: number;
  dragging: boolean;
}

function buildPreview(host: HTMLDivElement, onDragEnd: () => void): Preview | null {
  let renderer: THREE.WebGLRenderer;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: true });
  } catch {
    return null;
  }
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.domElement.className = 'character-setup-canvas';
  host.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color('#201522');
  scene.add(new THREE.HemisphereLight(0xffffff, 0x392840, 2.1));
  const sun = new THREE.DirectionalLight(0xffffff, 2.6);
  sun.position.set(2, 3, 3);
  scene.add(sun);
  scene.add(new THREE.GridHelper(2.4, 12, 0x8f6d8b, 0x493244));
  const camera = new THREE.PerspectiveCamera(34, 1, 0.01, 30);
  const orbit = new OrbitControls(camera, renderer.domElement);
  orbit.enableDamping = true;
  orbit.minDistance = 1.1;
  orbit.maxDistance = 7;
  const frontView = () => {
    camera.position.set(0, 0.5, 2.8);
    orbit.target.set(0, 0.5, 0);
    camera.lookAt(orbit.target);
    orbit.update();
  };
  frontView();
  const gizmo = new TransformControls(camera, renderer.domElement);
  gizmo.setSpace('world');
  gizmo.setSize(0.85);
  gizmo.setMode('rotate');
  scene.add(gizmo.getHelper());
  const overlay = new THREE.Group();
  overlay.renderOrder = 10;
  scene.add(overlay);
  const preview: Preview = { renderer, scene, camera, orbit, gizmo, overlay, rig: null, rests: null, frame: 0, dragging: false };
  gizmo.addEventListener('dragging-changed', (e) => {
    const on = (e as unknown as { value: boolean }).value;
    preview.dragging = on;
    orbit.enabled = !on;
    if (!on) onDragEnd();
  });
  const resize = () => {
    const w = host.clientWidth;
    const h = host.clientHeight;
    if (!w || !h) return;
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  };
  resize();
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;
  observer?.observe(host);
  const loop = () => {
    orbit.update();
    renderer.render(scene, camera);
    preview.frame = requestAnimationFrame(loop);
  };
  preview.frame = requestAnimationFrame(loop);
  (preview as Preview & { frontView: () => void; observer: ResizeObserver | null }).frontView = frontView;
  (preview as Preview & { observer: ResizeObserver | null }).observer = observer;
  return preview;
}

function clearOverlay(preview: Preview) {
  for (const child of [...preview.overlay.children]) {
    child.removeFromParent();
    disposeModel(child);
  }
}

/** Skeleton lines of the body bone's subtree, dots on the two bones and a ring round the head. */
function drawRigOverlay(preview: Preview, rig: PreparedRig) {
  clearOverlay(preview);
  const helper = new THREE.SkeletonHelper(rig.bodyBone);
  const mat = helper.material as THREE.LineBasicMaterial;
  mat.depthTest = false;
  mat.transparent = true;
  helper.renderOrder = 11;
  preview.overlay.add(helper);
  const dot = (bone: THREE.Object3D, colour: string) => {
    const m = new THREE.Mesh(new THREE.SphereGeometry(0.022, 16, 12), new THREE.MeshBasicMaterial({ color: colour, depthTest: false }));
    m.renderOrder = 12;
    bone.add(m);
    return m;
  };
  dot(rig.bodyBone, '#447dff');
  dot(rig.headBone, '#ff4d72');
  const points: THREE.Vector3[] = [];
  for (let i = 0; i <= 48; i++) {
    const a = (i / 48) * Math.PI * 2;
    points.push(new THREE.Vector3(Math.cos(a) * 0.2, 0, Math.sin(a) * 0.2));
  }
  const ring = new THREE.Line(new THREE.BufferGeometry().setFromPoints(points), new THREE.LineBasicMaterial({ color: '#ff4d72', depthTest: false }));
  ring.renderOrder = 12;
  rig.headBone.add(ring);
}

function applyTestTurn(preview: Preview, degrees: number) {
  const rig = preview.rig;
  if (!rig || !preview.rests) return;
  const a = degrees * DEG;
  rig.bodyBone.quaternion.copy(preview.rests.body).multiply(new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), 0.22 * a));
  rig.headBone.quaternion.copy(preview.rests.head).multiply(new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), 0.78 * a));
}

export function CharacterSetupDialog({ initialFile, initialOptions, onCancel, onComplete }: CharacterSetupDialogProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const previewRef = useRef<Preview | null>(null);
  const readGen = useRef(0);
  const prepGen = useRef(0);
  // Bumped when the dialog closes: an export still running then ends without a result.
  const createGen = useRef(0);
  const [fileName, setFileName] = useState<string | null>(null);
  const [bytes, setBytes] = useState<ArrayBuffer | null>(null);
  const [options, setOptions] = useState<RigOptions>(() => mergeRigOptions(DEFAULT_RIG_OPTIONS));
  const [showColours, setShowColours] = useState(true);
  const [testTurn, setTestTurn] = useState(0);
  const [analysis, setAnalysis] = useState<RigAnalysis | null>(null);
  const [status, setStatus] = useState(t('Choose a GLB to begin.'));
  const [preparing, setPreparing] = useState(false);
  const [creating, setCreating] = useState(false);
  const [gizmoMode, setGizmoMode] = useState<'translate' | 'rotate'>('rotate');
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const testTurnRef = useRef(testTurn);
  testTurnRef.current = testTurn;

  // The rotation and position the user dragged become options; the preview is rebuilt with the
  // rotation moved into the orientation group so the one-metre height is measured after it.
  const onDragEnd = useCallback(() => {
    const rig = previewRef.current?.rig;
    if (!rig) return;
    const current = optionsRef.current;
    const q = rig.root.quaternion
      .clone()
      .multiply(new THREE.Quaternion().setFromEuler(new THREE.Euler(current.rotation.x * DEG, current.rotation.y * DEG, current.rotation.z * DEG, 'XYZ')));
    const e = new THREE.Euler().setFromQuaternion(q, 'XYZ');
    const round = (v: number) => Math.round(v * 1e6) / 1e6;
    setOptions({
      ...current,
      rotation: { x: round(e.x / DEG), y: round(e.y / DEG), z: round(e.z / DEG) },
      position: { x: round(rig.root.position.x), y: round(rig.root.position.y), z: round(rig.root.position.z) },
    });
  }, []);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const preview = buildPreview(host, onDragEnd);
    previewRef.current = preview;
    return () => {
      prepGen.current++;
      readGen.current++;
      createGen.current++;
      if (!preview) return;
      cancelAnimationFrame(preview.frame);
      (preview as Preview & { observer?: ResizeObserver | null }).observer?.disconnect();
      preview.gizmo.detach();
      preview.gizmo.dispose();
      preview.orbit.dispose();
      clearOverlay(preview);
      preview.rig?.dispose();
      preview.renderer.dispose();
      // Give the context back now: the dialog may be opened many times in one session.
      preview.renderer.forceContextLoss();
      preview.renderer.domElement.remove();
      previewRef.current = null;
    };
  }, [onDragEnd]);

  const chooseFile = useCallback(
    (file: File, initial: boolean) => {
      if (!/\.glb$/i.test(file.name)) {
        setStatus(t('Choose a binary .glb character file.'));
        return;
      }
      const gen = ++readGen.current;
      setOptions(mergeRigOptions(DEFAULT_RIG_OPTIONS, initial ? initialOptions : null));
      setTestTurn(0);
      setAnalysis(null);
      setFileName(file.name);
      setStatus(t(`Reading ${file.name}…`));
      file.arrayBuffer().then(
        (buf) => {
          if (gen === readGen.current) setBytes(buf);
        },
        () => {
          if (gen === readGen.current) setStatus(t('Could not read this GLB.'));
        },
      );
    },
    [initialOptions],
  );

  useEffect(() => {
    if (initialFile) chooseFile(initialFile, true);
  }, [initialFile, chooseFile]);

  // Preview rebuild, 120 ms after the last change; the newest request wins.
  useEffect(() => {
    if (!bytes) return;
    const gen = ++prepGen.current;
    setPreparing(true);
    const timer = setTimeout(() => {
      if (gen !== prepGen.current) return;
      setStatus(t('Preparing character preview…'));
      prepareRig(bytes, options, showColours).then(
        (rig) => {
          const preview = previewRef.current;
          if (gen !== prepGen.current || !preview) {
            rig.dispose();
            return;
          }
          preview.gizmo.detach();
          if (preview.rig) {
            preview.rig.root.removeFromParent();
            preview.rig.dispose();
          }
          preview.rig = rig;
          preview.rests = { body: rig.bodyBone.quaternion.clone(), head: rig.headBone.quaternion.clone() };
          preview.scene.add(rig.root);
          drawRigOverlay(preview, rig);
          preview.gizmo.attach(rig.root);
          applyTestTurn(preview, testTurnRef.current);
          setAnalysis(rig.analysis);
          setPreparing(false);
          setStatus(
            rig.analysis.preservedRig
              ? t('Original Head / Body rig preserved. Drag the handles to move or rotate.')
              : t('Rig ready. Blue is Body weight; coral is Head weight.'),
          );
        },
        (err: unknown) => {
          if (gen !== prepGen.current) return;
          setAnalysis(null);
          setPreparing(false);
          setStatus(err instanceof Error && err.message ? err.message : t('Could not prepare this GLB.'));
        },
      );
    }, 120);
    return () => clearTimeout(timer);
  }, [bytes, options, showColours]);

  useEffect(() => {
    if (previewRef.current) applyTestTurn(previewRef.current, testTurn);
  }, [testTurn]);

  useEffect(() => {
    previewRef.current?.gizmo.setMode(gizmoMode);
  }, [gizmoMode]);

  const cancel = () => {
    prepGen.current++;
    readGen.current++;
    createGen.current++;
    onCancel();
  };

  const create = async () => {
    if (!bytes || !analysis || preparing || creating || previewRef.current?.dragging) return;
    const gen = ++createGen.current;
    setCreating(true);
    setStatus(t('Creating the Wobblet GLB…'));
    let rig: PreparedRig | null = null;
    try {
      rig = await prepareRig(bytes, options, false);
      if (gen !== createGen.current) return;
      const blob = await exportRig(rig.root, rig.animations);
      if (gen !== createGen.current) return;
      const file = new File([blob], preparedFileName(fileName ?? ''), { type: 'model/gltf-binary' });
      setCreating(false);
      onComplete(file, options);
    } catch (err) {
      if (gen !== createGen.current) return;
      setCreating(false);
      setStatus(err instanceof Error && err.message ? err.message : t('Could not export the rigged GLB.'));
    } finally {
      rig?.dispose();
    }
  };

  const limit = analysis?.headJointLimit;
  const shownHead = Math.min(options.headJoint, limit ?? 1);
  const shownBody = Math.min(options.bodyPivot, shownHead);
  const kept = analysis?.preservedRig === true;
  const busy = preparing || creating;
  const setRig = (patch: Partial<Pick<RigOptions, 'bodyPivot' | 'headJoint' | 'blendWidth'>>) => {
    const next = { ...options, ...patch };
    if (patch.bodyPivot !== undefined && next.headJoint < next.bodyPivot) next.headJoint = next.bodyPivot;
    if (patch.headJoint !== undefined && next.bodyPivot > next.headJoint) next.bodyPivot = next.headJoint;
    setOptions(next);
  };

  return (
    <div className="modal-backdrop character-setup-backdrop">
      <div className="character-setup" role="dialog" aria-modal="true" aria-labelledby="character-setup-title">
        <header className="character-setup-header">
          <div>
            <div className="character-setup-eyebrow">{t('Character Setup')}</div>
            <h2 id="character-setup-title">{t('Character setup')}</h2>
          </div>
          <button type="button" className="character-setup-close" onClick={cancel}>
            {t('Close')}
          </button>
        </header>
        <div className="character-setup-body">
          <div className="character-setup-stage">
            <div className="character-setup-view" ref={hostRef}>
              {!bytes && <div className="character-setup-empty">{t('Your character preview will appear here')}</div>}
              {bytes && preparing && !analysis && <div className="character-setup-empty">{t('Preparing preview…')}</div>}
            </div>
            <div className="character-setup-legend" aria-hidden="true">
              <span className="legend-body">{t('Body')}</span>
              <span className="legend-head">{t('Head')}</span>
            </div>
            <div className="character-setup-tools">
              <div role="group" aria-label={t('3D transform tools')} className="segmented">
                {(['translate', 'rotate'] as const).map((mode) => (
                  <button
                    key={mode}
                    type="button"
                    disabled={busy}
                    className={gizmoMode === mode ? 'active' : ''}
                    aria-pressed={gizmoMode === mode}
                    onClick={() => setGizmoMode(mode)}
                  >
                    {t(mode === 'translate' ? 'Move' : 'Rotate')}
                  </button>
                ))}
              </div>
              <button type="button" onClick={() => (previewRef.current as (Preview & { frontView?: () => void }) | null)?.frontView?.()}>
                {t('Front view')}
              </button>
              <button
                type="button"
                disabled={busy || !bytes}
                onClick={() => setOptions({ ...options, rotation: { x: 0, y: 0, z: 0 }, position: { x: 0, y: 0, z: 0 } })}
              >
                {t('Reset placement')}
              </button>
            </div>
            <p className="character-setup-hint">{t('Drag the arrows to move, or the rings to rotate in the preview.')}</p>
          </div>
          <div className="character-setup-side">
            <label className="character-setup-file">
              <span className="button-like">{t(fileName ? 'Choose another GLB' : 'Choose character GLB')}</span>
              <input
                type="file"
                accept=".glb,model/gltf-binary"
                onChange={(e) => {
                  const file = e.currentTarget.files?.[0];
                  e.currentTarget.value = '';
                  if (file) chooseFile(file, false);
                }}
              />
            </label>
            <output className="character-setup-status" role="status" aria-live="polite">
              {t(status)}
            </output>
            {analysis && (
              <p className="character-setup-analysis">
                <strong>1.00 m</strong> {t('final height')} · {grouped(analysis.meshCount)} {t(analysis.meshCount === 1 ? 'mesh' : 'meshes')} ·{' '}
                {grouped(analysis.triangleCount)} {t('triangles')} · {grouped(analysis.vertexCount)} {t('vertices')}
              </p>
            )}
            {kept ? (
              <p className="character-setup-note">{t('Your existing bones, pivots and skin weights are kept.')}</p>
            ) : (
              <div className="character-setup-sliders">
                <Slider label={t('Body pivot')} hint={t('Body rotation centre: 0% = feet; raise it towards the hips. Used in Body/Head tracking mode.')} value={shownBody} onChange={(v) => setRig({ bodyPivot: v })} />
                <Slider label={t('Head joint')} hint={t('Height from the model’s lowest point to the base of the head or neck.')} value={shownHead} onChange={(v) => setRig({ headJoint: v })} />
                {limit !== undefined && options.headJoint >= limit - 0.005 && (
                  <p className="character-setup-note">
                    {t(
                      'It stops just under the face, so the eyes and mouth turn with the head. To bend higher, raise the face (Face height in the Character Builder) or narrow the weight blend.',
                    )}
                  </p>
                )}
                <Slider label={t('Weight blend')} hint={t('Transition width as a percentage of the model’s full height.')} value={options.blendWidth} onChange={(v) => setRig({ blendWidth: v })} />
              </div>
            )}
            <label className="character-setup-slider">
              <span>
                {t('Test turn')} <em>{testTurn}°</em>
              </span>
              <input type="range" min={-45} max={45} step={1} value={testTurn} onChange={(e) => setTestTurn(Number(e.currentTarget.value))} />
              <small>{t('Use this to check deformation before saving.')}</small>
            </label>
            <label className="character-setup-check">
              <input type="checkbox" checked={showColours} onChange={(e) => setShowColours(e.currentTarget.checked)} />
              {t('Show Body / Head weight colours')}
            </label>
            <div className="modal-actions">
              <button type="button" onClick={cancel}>
                {t('Cancel')}
              </button>
              <button type="button" className="primary" disabled={!analysis || busy} onClick={() => void create()}>
                {t(creating ? 'Creating…' : 'Let’s go!')}
              </button>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

function Slider({ label, hint, value, onChange }: { label: string; hint: string; value: number; onChange(v: number): void }) {
  return (
    <label className="character-setup-slider">
      <span>
        {label} <em>{pct(value)}</em>
      </span>
      <input type="range" min={0} max={1} step={0.01} value={value} onChange={(e) => onChange(Number(e.currentTarget.value))} />
      <small>{hint}</small>
    </label>
  );
}
