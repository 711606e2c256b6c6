// The "Character Builder" dialog: the live preview on the left, the tabs of parts, shapes, colours
// and materials on the right, the name and "Continue to rigging" at the bottom.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type * as THREE from 'three';
import { t } from '../../app/i18n';
import { EYE_DESIGNS } from '../../face/eyesCatalogue';
import { MOUTH_DESIGNS } from '../../face/mouthCatalogue';
import { assembleCharacter } from '../assembly';
import { buildCharacterFile } from '../bake';
import {
  BALL_SLIDERS,
  BODIES,
  BOTTOMS,
  COLOUR_SWATCHES,
  EARS,
  FUR_STYLES,
  HEADS,
  NOSES,
  ONE_SHAPE_SLIDERS,
  PATTERN_LABELS,
  SKIN_TEXTURE_LABELS,
  TOPS,
  partPath,
  thumbnailPath,
  type CatalogueEntry,
} from '../catalogue';
import {
  canContinue,
  chooseBody,
  chooseClothing,
  chooseEars,
  chooseFur,
  chooseNose,
  importFur,
  importSkin,
  shownTab,
  sliderCaption,
  visibleTabs,
  type BuilderTab,
} from '../choices';
import { type BuilderDesign, type ColourKey, NAME_MAX, RANGES, type Surface, characterName, cutText } from '../design';
import { SKIN_TEXTURES, builderMaterials } from '../materials';
import { partLibrary } from '../parts';
import { PATTERNS, type PatternId } from '../patterns';
import { BuilderPreview, ownedResources, releaseModel } from './builderPreview';
import './builder.css';

export interface BuilderResult {
  file: File;
  headJoint: number;
  eyeStyle: string;
  mouthStyle: string;
  name: string;
  design: BuilderDesign;
}

export interface BuilderDialogProps {
  design: BuilderDesign;
  name: string;
  /** Opened with "Edit in builder". */
  editing?: boolean;
  onCancel(): void;
  onComplete(result: BuilderResult): void;
}

const TAB_LABELS: Record<BuilderTab, string> = {
  Body: t('Body'),
  Head: t('Head'),
  Ears: t('Ears'),
  Nose: t('Nose'),
  Eyes: t('Eyes'),
  Mouth: t('Mouth'),
  Clothes: t('Clothes'),
  Fluffy: t('Fluffy'),
  Colours: t('Colours'),
};

/** The geometries of the cached parts a design uses: shared by every instance, never released here. */
async function sharedGeometries(design: BuilderDesign): Promise<Set<THREE.BufferGeometry>> {
  const biped = design.body === 'biped';
  const paths = [partPath('bodies', design.body)];
  if (biped) paths.push(partPath('heads', design.head));
  if (design.ears !== 'none') paths.push(partPath('ears', design.ears));
  if (design.nose !== 'none') paths.push(partPath('noses', design.nose));
  if (biped && design.top && design.top !== 'none') paths.push(partPath('tops', design.top));
  if (biped && design.bottom && design.bottom !== 'none') paths.push(partPath('bottoms', design.bottom));
  const out = new Set<THREE.BufferGeometry>();
  const parts = await Promise.allSettled(paths.map((p) => partLibrary().load(p)));
  for (const part of parts) {
    if (part.status !== 'fulfilled') continue;
    part.value.template.traverse((o) => {
      const mesh = o as THREE.Mesh;
      if (mesh.isMesh) out.add(mesh.geometry);
    });
  }
  return out;
}

const message = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export function BuilderDialog({ design: initialDesign, name: initialName, editing = false, onCancel, onComplete }: BuilderDialogProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const previewRef = useRef<BuilderPreview | null>(null);
  const generation = useRef(0);
  const open = useRef(true);
  const [design, setDesign] = useState<BuilderDesign>(() => structuredClone(initialDesign));
  const [name, setName] = useState(() => cutText(initialName, NAME_MAX));
  const [chosenTab, setTab] = useState<BuilderTab>('Body');
  const [status, setStatus] = useState(t('Loading parts…'));
  const [building, setBuilding] = useState(false);
  const buildingRef = useRef(false);
  buildingRef.current = building;
  const [skinError, setSkinError] = useState('');
  const [furError, setFurError] = useState('');
  const tab = shownTab(design, chosenTab);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    let preview: BuilderPreview | null = null;
    try {
      preview = new BuilderPreview(host);
    } catch (error) {
      console.warn('The builder preview could not start.', error);
    }
    previewRef.current = preview;
    open.current = true;
    return () => {
      open.current = false;
      generation.current += 1;
      settled.current = null;
      preview?.dispose();
      previewRef.current = null;
    };
  }, []);

  // One assembly at a time. Changes made while one runs (a slider being dragged) wait; when it
  // ends, the newest design is assembled next, so the preview always ends on the latest values.
  const latest = useRef(design);
  const settled = useRef<BuilderDesign | null>(null);
  const inFlight = useRef(false);
  const rebuild = () => {
    if (inFlight.current || !open.current || latest.current === settled.current) return;
    const wanted = latest.current;
    const gen = ++generation.current;
    inFlight.current = true;
    void (async () => {
      try {
        const built = await assembleCharacter(wanted);
        const shared = await sharedGeometries(wanted);
        const preview = previewRef.current;
        if (gen !== generation.current || !preview) {
          releaseModel({ root: built.root, ears: [], twitch: false, own: ownedResources(built.root, shared) });
          return;
        }
        preview.dressFace(built, wanted);
        preview.show({ root: built.root, ears: built.ears, twitch: wanted.earTwitch, own: ownedResources(built.root, shared), design: wanted });
        settled.current = wanted;
        // A build in progress keeps its line.
        if (!buildingRef.current) setStatus('');
      } catch (error) {
        if (gen !== generation.current) return;
        settled.current = wanted;
        setStatus(message(error, t('Could not load the character parts.')));
      } finally {
        inFlight.current = false;
        rebuild();
      }
    })();
  };
  useEffect(() => {
    latest.current = design;
    rebuild();
  }, [design]);

  const update = (change: (d: BuilderDesign) => BuilderDesign | void) =>
    setDesign((d) => {
      const copy = structuredClone(d);
      return change(copy) ?? copy;
    });

  const build = async () => {
    if (!canContinue(status, building)) return;
    setBuilding(true);
    buildingRef.current = true;
    setStatus(t('Building your character…'));
    try {
      const shownName = characterName(name) || t('My character');
      const out = await buildCharacterFile(design, shownName);
      if (!open.current) return;
      onComplete({ ...out, name: shownName, design: structuredClone(design) });
    } catch (error) {
      if (!open.current) return;
      setStatus(message(error, t('Could not build the character.')));
      setBuilding(false);
    }
  };

  const importPicture = async (file: File, kind: 'skin' | 'fur') => {
    const materials = builderMaterials();
    const result = kind === 'skin' ? await materials.importSkinPicture(file) : await materials.importFurPicture(file);
    if (!open.current) return;
    const setError = kind === 'skin' ? setSkinError : setFurError;
    if ('error' in result) {
      setError(result.error);
      return;
    }
    setError('');
    setDesign((d) => (kind === 'skin' ? importSkin(d, result.dataUrl) : importFur(d, result.dataUrl)));
  };

  const tabs = visibleTabs(design);

  return (
    <div className="modal-backdrop builder-backdrop">
      <div className="builder-dialog" role="dialog" aria-modal="true" aria-labelledby="builder-title">
        <header className="builder-header">
          <div>
            <div className="builder-eyebrow">{t('Character Builder')}</div>
            <h2 id="builder-title">{editing ? t('Change your character') : t('Build your own character')}</h2>
          </div>
          <button type="button" className="builder-close" onClick={onCancel}>
            {t('Close')}
          </button>
        </header>
        <div className="builder-body">
          <div className="builder-stage">
            <div className="builder-view" ref={hostRef}>
              {/* Never a bare string here: a text child would make React replace the canvas too. */}
              {status !== '' ? (
                <output className="builder-status" role="status" aria-live="polite">
                  {status}
                </output>
              ) : null}
            </div>
            <div className="builder-tools">
              <button type="button" onClick={() => previewRef.current?.frontView()}>
                {t('Front view')}
              </button>
            </div>
          </div>
          <div className="builder-side">
            <div className="builder-tabs" role="tablist" aria-label={t('Character parts')}>
              {tabs.map((id) => (
                <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'active' : ''} onClick={() => setTab(id)}>
                  {TAB_LABELS[id]}
                </button>
              ))}
            </div>
            <div className="builder-controls" role="tabpanel" aria-label={TAB_LABELS[tab]}>
              {tab === 'Body' && <BodyTab design={design} update={update} setDesign={setDesign} skinError={skinError} onImport={(f) => void importPicture(f, 'skin')} />}
              {tab === 'Head' && (
                <>
                  <Options label={t('Head shape')} kind="heads" entries={HEADS} value={design.head} onChoose={(id) => update((d) => void (d.head = id))} />
                  <Slider label={t('Head size')} range={RANGES.headSize} value={design.headSize} onChange={(v) => update((d) => void (d.headSize = v))} />
                </>
              )}
              {tab === 'Ears' && (
                <>
                  <Options label={t('Ears')} kind="ears" none={t('No ears')} entries={EARS} value={design.ears} onChoose={(id) => setDesign((d) => chooseEars(d, id))} />
                  {design.ears !== 'none' && (
                    <>
                      <Slider label={t('Ear size')} range={RANGES.earSize} value={design.earSize} onChange={(v) => update((d) => void (d.earSize = v))} />
                      <Slider label={t('Ear width')} range={RANGES.earWidth} value={design.earWidth} onChange={(v) => update((d) => void (d.earWidth = v))} />
                      <Slider label={t('Ear height')} range={RANGES.earHeight} value={design.earHeight} onChange={(v) => update((d) => void (d.earHeight = v))} />
                      <Check label={t('Ear twitch animation')} checked={design.earTwitch} onChange={(on) => update((d) => void (d.earTwitch = on))} />
                    </>
                  )}
                </>
              )}
              {tab === 'Nose' && (
                <>
                  <Options label={t('Nose')} kind="noses" none={t('No nose')} entries={NOSES} value={design.nose} onChoose={(id) => setDesign((d) => chooseNose(d, id))} />
                  {design.nose !== 'none' && <Slider label={t('Nose size')} range={RANGES.noseSize} value={design.noseSize} onChange={(v) => update((d) => void (d.noseSize = v))} />}
                </>
              )}
              {tab === 'Eyes' && (
                <>
                  <Grid label={t('Eyes')}>
                    {EYE_DESIGNS.map((e) => (
                      <Tile key={e.id} label={e.label} picture={e.preview} active={design.eyeStyle === e.id} onClick={() => update((d) => void (d.eyeStyle = e.id))} />
                    ))}
                  </Grid>
                  <Slider label={t('Eye size')} range={RANGES.eyeSize} value={design.eyeSize} onChange={(v) => update((d) => void (d.eyeSize = v))} />
                </>
              )}
              {tab === 'Mouth' && (
                <>
                  <Grid label={t('Mouth')}>
                    {MOUTH_DESIGNS.map((m) => (
                      <Tile key={m.id} label={m.label} picture={m.picture} active={design.mouthStyle === m.id} onClick={() => update((d) => void (d.mouthStyle = m.id))} />
                    ))}
                  </Grid>
                  <Slider label={t('Mouth size')} range={RANGES.mouthSize} value={design.mouthSize} onChange={(v) => update((d) => void (d.mouthSize = v))} />
                </>
              )}
              {tab === 'Clothes' && (
                <>
                  <ClothingControls slot="top" design={design} update={update} setDesign={setDesign} />
                  <ClothingControls slot="bottom" design={design} update={update} setDesign={setDesign} />
                </>
              )}
              {tab === 'Fluffy' && <FluffyTab design={design} update={update} setDesign={setDesign} furError={furError} onImport={(f) => void importPicture(f, 'fur')} />}
              {tab === 'Colours' && <ColoursTab design={design} update={update} />}
            </div>
            <div className="builder-footer">
              <label className="builder-name">
                {t('Name')}
                <input type="text" value={name} data-no-translate="" onChange={(e) => setName(cutText(e.currentTarget.value, NAME_MAX))} />
              </label>
              <div className="modal-actions">
                <button type="button" onClick={onCancel}>
                  {t('Cancel')}
                </button>
                <button type="button" className="primary" disabled={!canContinue(status, building)} onClick={() => void build()}>
                  {building ? t('Building…') : t('Continue to rigging')}
                </button>
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

type Update = (change: (d: BuilderDesign) => BuilderDesign | void) => void;
type SetDesign = (change: (d: BuilderDesign) => BuilderDesign) => void;

function BodyTab({ design, update, setDesign, skinError, onImport }: { design: BuilderDesign; update: Update; setDesign: SetDesign; skinError: string; onImport(file: File): void }) {
  const onePiece = design.body !== 'biped';
  const texture = design.bodyTexture ?? 'none';
  const sliders = design.body === 'ball' ? BALL_SLIDERS : ONE_SHAPE_SLIDERS;
  const skins = ['none', ...(design.customTexture ? ['custom'] : []), ...SKIN_TEXTURES] as (keyof typeof SKIN_TEXTURE_LABELS)[];
  return (
    <>
      <Options label={t('Body type')} kind="bodies" entries={BODIES} value={design.body} onChoose={(id) => setDesign((d) => chooseBody(d, id))} />
      <Slider label={t('Size')} range={RANGES.bodySize} value={design.bodySize} onChange={(v) => update((d) => void (d.bodySize = v))} />
      {!onePiece ? (
        <>
          <Slider label={t('Volume')} range={RANGES.bodyVolume} value={design.bodyVolume} caption={sliderCaption('volume', design.bodyVolume)} onChange={(v) => update((d) => void (d.bodyVolume = v))} />
          <Slider label={t('Height')} range={RANGES.bodyHeight} value={design.bodyHeight} caption={sliderCaption('height', design.bodyHeight)} onChange={(v) => update((d) => void (d.bodyHeight = v))} />
        </>
      ) : (
        <>
          {sliders.map((s) => {
            const value = design.body === 'ball' ? (design.ballShape?.[s.id as keyof NonNullable<BuilderDesign['ballShape']>] ?? 0) : design.shape[s.id as keyof BuilderDesign['shape']];
            return (
              <Slider
                key={s.id}
                label={t(s.label)}
                range={RANGES.slider}
                value={value}
                onChange={(v) =>
                  update((d) => {
                    if (d.body === 'ball') d.ballShape = { ...(d.ballShape ?? { squash: 0, stretch: 0, apple: 0, melon: 0 }), [s.id]: v };
                    else d.shape = { ...d.shape, [s.id]: v };
                  })
                }
              />
            );
          })}
          <Slider label={t('Face height')} range={RANGES.faceHeight} value={design.faceHeight ?? 0} caption={sliderCaption('faceHeight', design.faceHeight ?? 0)} onChange={(v) => update((d) => void (d.faceHeight = v))} />
          {texture !== 'none' && <Slider label={t('Texture size')} range={RANGES.textureScale} value={design.textureScale ?? 1} onChange={(v) => update((d) => void (d.textureScale = v))} />}
          <Grid label={t('Skin texture')}>
            {skins.map((id) => (
              <Tile
                key={id}
                label={SKIN_TEXTURE_LABELS[id]}
                picture={id === 'none' ? null : id === 'custom' ? (design.customTexture ?? null) : thumbnailPath('textures', id)}
                active={texture === id}
                onClick={() => update((d) => void (d.bodyTexture = id))}
              />
            ))}
          </Grid>
          <PictureImport label={t('Import your texture')} error={skinError} onFile={onImport} />
        </>
      )}
    </>
  );
}

function ClothingControls({ slot, design, update, setDesign }: { slot: 'top' | 'bottom'; design: BuilderDesign; update: Update; setDesign: SetDesign }) {
  const top = slot === 'top';
  const id = design[slot];
  const worn = id !== '' && id !== 'none';
  const mainKey: ColourKey = top ? 'topMain' : 'bottomMain';
  const detailKey: ColourKey = top ? 'topDetail' : 'bottomDetail';
  const main = design.colors[mainKey];
  const detail = design.colors[detailKey];
  const pattern = design.patterns[slot];
  const swatches = usePatternSwatches(main, detail, worn);
  return (
    <section className="builder-section">
      <Options
        label={top ? t('Top') : t('Bottom')}
        kind={top ? 'tops' : 'bottoms'}
        none={top ? t('No top') : t('No bottom')}
        entries={top ? TOPS : BOTTOMS}
        value={id || 'none'}
        onChoose={(next) => setDesign((d) => chooseClothing(d, slot, next))}
      />
      {worn && (
        <>
          <div className="builder-patterns" role="group" aria-label={top ? t('Top pattern') : t('Bottom pattern')}>
            {PATTERNS.map((p) => (
              <button key={p} type="button" className={`builder-pattern${pattern === p ? ' active' : ''}`} aria-pressed={pattern === p} onClick={() => update((d) => void (d.patterns[slot] = p))}>
                <span className="builder-pattern-swatch" style={swatches[p] ? { backgroundImage: `url(${swatches[p]})` } : { background: main }} />
                {t(PATTERN_LABELS[p])}
              </button>
            ))}
          </div>
          <Colour label={t('Colour')} value={main} onChange={(c) => update((d) => void (d.colors[mainKey] = c))} />
          <Colour label={pattern === 'plain' ? t('Trim colour') : t('Second colour')} value={detail} onChange={(c) => update((d) => void (d.colors[detailKey] = c))} />
          <Slider label={t('Roughness')} range={RANGES.roughness} value={design.roughness[slot] ?? 0.8} onChange={(v) => update((d) => void (d.roughness[slot] = v))} />
          <Slider label={t('Metallic')} range={RANGES.metalness} value={design.metalness?.[slot] ?? 0} onChange={(v) => update((d) => void (d.metalness = { ...d.metalness, [slot]: v }))} />
        </>
      )}
    </section>
  );
}

/** Small pictures of every pattern in the current colours (data URLs), made when they change. */
function usePatternSwatches(main: string, detail: string, shown: boolean): Partial<Record<PatternId, string>> {
  return useMemo(() => {
    const out: Partial<Record<PatternId, string>> = {};
    if (!shown) return out;
    for (const p of PATTERNS) {
      const texture = builderMaterials().patternPicture(p, main, detail);
      const canvas = texture?.image as HTMLCanvasElement | undefined;
      if (canvas && typeof canvas.toDataURL === 'function') out[p] = canvas.toDataURL();
    }
    return out;
  }, [main, detail, shown]);
}

function FluffyTab({ design, update, setDesign, furError, onImport }: { design: BuilderDesign; update: Update; setDesign: SetDesign; furError: string; onImport(file: File): void }) {
  const f = design.fluffy;
  const on = f.furTexture > 0;
  const current = on ? (f.furStyle ?? '11') : 'off';
  const tiles = ['off', ...(f.customFur ? ['custom'] : []), ...FUR_STYLES];
  return (
    <>
      <Slider label={t('Puffy shape')} range={RANGES.puffy} value={f.puffy} onChange={(v) => update((d) => void (d.fluffy.puffy = v))} />
      <Slider label={t('Fur texture')} range={RANGES.furTexture} value={f.furTexture} caption={sliderCaption('fur', f.furTexture)} onChange={(v) => update((d) => void (d.fluffy.furTexture = v))} />
      {on && <Slider label={t('Fur size')} range={RANGES.furSize} value={f.furSize ?? 1.4} onChange={(v) => update((d) => void (d.fluffy.furSize = v))} />}
      <Check label={t('Plush fabric (soft velvet look)')} checked={f.plush} onChange={(v) => update((d) => void (d.fluffy.plush = v))} />
      <Grid label={t('Fur')}>
        {tiles.map((id) => (
          <Tile
            key={id}
            label={id === 'off' ? t('Off') : id === 'custom' ? t('Your normal map') : id}
            picture={id === 'off' ? null : id === 'custom' ? (f.customFur ?? null) : thumbnailPath('fur', id)}
            active={current === id}
            onClick={() => setDesign((d) => chooseFur(d, id))}
          />
        ))}
      </Grid>
      <PictureImport label={t('Import your normal map')} error={furError} onFile={onImport} />
    </>
  );
}

function ColoursTab({ design, update }: { design: BuilderDesign; update: Update }) {
  const c = design.colors;
  const biped = design.body === 'biped';
  const textured = !biped && (design.bodyTexture ?? 'none') !== 'none';
  const headColour = design.linkColors.head ? c.body : c.head;
  const linkedTo = biped ? headColour : c.body;
  const material = (surface: Surface, roughnessLabel: string, metalLabel: string) => (
    <>
      <Slider label={roughnessLabel} range={RANGES.roughness} value={design.roughness[surface]} onChange={(v) => update((d) => void (d.roughness[surface] = v))} />
      <Slider label={metalLabel} range={RANGES.metalness} value={design.metalness?.[surface] ?? 0} onChange={(v) => update((d) => void (d.metalness = { ...d.metalness, [surface]: v }))} />
    </>
  );
  return (
    <>
      {!textured && <Colour label={t('Body')} value={c.body} onChange={(v) => update((d) => void (d.colors.body = v))} />}
      {material('body', t('Body roughness'), t('Body metallic'))}
      {biped && (
        <section className="builder-section">
          <Check label={t('Head same colour as body')} checked={design.linkColors.head} onChange={(v) => update((d) => void (d.linkColors.head = v))} />
          <Colour label={t('Head')} value={headColour} disabled={design.linkColors.head} onChange={(v) => update((d) => void (d.colors.head = v))} />
          {material('head', t('Head roughness'), t('Head metallic'))}
        </section>
      )}
      {design.ears !== 'none' && (
        <section className="builder-section">
          <Check label={biped ? t('Ears same colour as head') : t('Ears same colour as body')} checked={design.linkColors.ears} onChange={(v) => update((d) => void (d.linkColors.ears = v))} />
          <Colour label={t('Ears')} value={design.linkColors.ears ? linkedTo : c.earMain} disabled={design.linkColors.ears} onChange={(v) => update((d) => void (d.colors.earMain = v))} />
          <Colour label={t('Inner ears')} value={c.earDetail} onChange={(v) => update((d) => void (d.colors.earDetail = v))} />
          {material('ears', t('Ear roughness'), t('Ear metallic'))}
        </section>
      )}
      {design.nose !== 'none' && (
        <section className="builder-section">
          <Check label={biped ? t('Nose same colour as head') : t('Nose same colour as body')} checked={!!design.linkColors.nose} onChange={(v) => update((d) => void (d.linkColors.nose = v))} />
          <Colour label={t('Nose')} value={design.linkColors.nose ? linkedTo : c.noseMain} disabled={!!design.linkColors.nose} onChange={(v) => update((d) => void (d.colors.noseMain = v))} />
          <Colour label={design.nose === 'muzzle' ? t('Muzzle') : t('Nose detail')} value={c.noseDetail} onChange={(v) => update((d) => void (d.colors.noseDetail = v))} />
          {material('nose', t('Nose roughness'), t('Nose metallic'))}
        </section>
      )}
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// Controls

function Grid({ label, children }: { label: string; children: ReactNode }) {
  return (
    <fieldset className="builder-grid-field">
      <legend>{label}</legend>
      <div className="builder-grid">{children}</div>
    </fieldset>
  );
}

function Tile({ label, picture, active, onClick }: { label: string; picture: string | null; active: boolean; onClick(): void }) {
  return (
    <button type="button" className={`builder-option${active ? ' active' : ''}`} aria-pressed={active} onClick={onClick}>
      <span className="builder-thumb">{picture && <img src={picture} alt="" draggable={false} />}</span>
      <span className="builder-option-label">{label}</span>
    </button>
  );
}

function Options({ label, kind, entries, value, none, onChoose }: { label: string; kind: string; entries: readonly CatalogueEntry[]; value: string; none?: string; onChoose(id: string): void }) {
  return (
    <Grid label={label}>
      {none && <Tile label={none} picture={null} active={value === 'none'} onClick={() => onChoose('none')} />}
      {entries.map((e) => (
        <Tile key={e.id} label={e.label} picture={thumbnailPath(kind, e.id)} active={value === e.id} onClick={() => onChoose(e.id)} />
      ))}
    </Grid>
  );
}

function Slider({ label, range, value, caption, onChange }: { label: string; range: readonly [number, number]; value: number; caption?: string; onChange(v: number): void }) {
  return (
    <label className="builder-slider">
      <span>
        {label} <em>{caption ?? sliderCaption('percent', value)}</em>
      </span>
      <input type="range" min={range[0]} max={range[1]} step={0.01} value={value} onChange={(e) => onChange(Number(e.currentTarget.value))} />
    </label>
  );
}

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <label className="builder-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
      {label}
    </label>
  );
}

function Colour({ label, value, disabled = false, onChange }: { label: string; value: string; disabled?: boolean; onChange(v: string): void }) {
  return (
    <div className="builder-colour" role="group" aria-label={label}>
      <label>
        <span>{label}</span>
        <input type="color" value={value} disabled={disabled} onChange={(e) => onChange(e.currentTarget.value)} />
      </label>
      {!disabled && (
        <div className="builder-swatches">
          {COLOUR_SWATCHES.map((s) => (
            <button key={s} type="button" className="builder-swatch" style={{ background: s }} aria-label={`${label} ${s}`} title={`${label} ${s}`} onClick={() => onChange(s)} />
          ))}
        </div>
      )}
    </div>
  );
}

function PictureImport({ label, error, onFile }: { label: string; error: string; onFile(file: File): void }) {
  return (
    <div className="builder-import">
      <label className="builder-import-button">
        <span>{label}</span>
        <small>{t('1024 × 1024 px')}</small>
        <input
          type="file"
          accept="image/png,image/jpeg,image/webp"
          aria-label={label}
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = '';
            if (file) onFile(file);
          }}
        />
      </label>
      {error !== '' && (
        <p className="builder-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
