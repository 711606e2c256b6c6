import { useSyncExternalStore } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import type { RigMode, TwoBoneRigState } from '../../stage/records';
import { IMPORT_ACCEPT, importCharacter } from '../importActions';
import { CharacterSetupDialog } from './CharacterSetupDialog';
import { closeCharacterSetup, currentSetupRequest, openCharacterSetup, subscribeSetupRequests } from './setupRequests';
import './characterSetup.css';

function useAppState(controller: Controller) {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

/** "Import static / animated GLB" and "Set up external GLB", both guarded by the save reminder. */
export function CharacterImportControls({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  return (
    <div className="character-panel character-import">
      <label className={`file-button primary-action${s.busy ? ' disabled' : ''}`}>
        {t('Import static / animated GLB')}
        <input
          type="file"
          accept={IMPORT_ACCEPT}
          disabled={s.busy}
          aria-label={t('Import static / animated GLB')}
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = '';
            if (file) controller.runGuarded(() => importCharacter(controller, file, { mode: 'standard' }));
          }}
        />
      </label>
      <button type="button" disabled={s.busy} onClick={() => controller.runGuarded(() => openCharacterSetup())}>
        {t('Set up external GLB')}
      </button>
    </div>
  );
}

/** Renders the setup dialog while one is requested; its completion imports the prepared file. */
export function CharacterSetupHost({ controller }: { controller: Controller }) {
  const request = useSyncExternalStore(subscribeSetupRequests, currentSetupRequest, currentSetupRequest);
  if (!request) return null;
  return (
    <CharacterSetupDialog
      key={request.id}
      initialFile={request.file}
      initialOptions={request.options}
      onCancel={() => closeCharacterSetup(request.id)}
      onComplete={(file, options) => {
        // A completion that arrives after its dialog was closed imports nothing.
        if (!closeCharacterSetup(request.id)) return;
        void controller.runAction(async () => {
          const result = await importCharacter(controller, file, { mode: 'externalRig', fromDialog: true, rigOptions: options, built: request.built });
          if (result) request.onImported?.();
        });
      }}
    />
  );
}

const pct = (v: number) => `${Math.round(v * 100)}%`;

/** The "Rig & skeleton" panel: rig mode, head binding or the two bones, turn shares, elasticity. */
export function RigSkeletonPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const stage = controller.stage;
  const rig = s.twoBoneRig;
  const apply = (state: TwoBoneRigState) =>
    controller.update({ twoBoneRig: state, bindingOptions: stage?.getBindingOptions() ?? s.bindingOptions, boneOptions: stage?.getBoneOptions() ?? s.boneOptions });
  const setMode = (mode: RigMode) => stage && apply(stage.setRigMode(mode));
  const bones = s.boneOptions;
  return (
    <div className="character-panel rig-panel">
      <div role="group" aria-label={t('Rig mode')} className="segmented">
        {(
          [
            ['standard', t('Standard')],
            ['twoBone', t('Head + Body')],
          ] as const
        ).map(([mode, label]) => (
          <button key={mode} type="button" className={rig.mode === mode ? 'active' : ''} aria-pressed={rig.mode === mode} onClick={() => setMode(mode)}>
            {t(label)}
          </button>
        ))}
      </div>
      {rig.mode === 'standard' ? (
        <label className="field">
          {t('Head binding')}
          <select
            value={s.headBindingValue}
            onChange={(e) => {
              if (!stage) return;
              const value = e.currentTarget.value;
              const ok = (stage.setBindingByName as unknown as (v: string) => boolean)(value);
              if (ok !== false) controller.update({ headBindingValue: stage.getBindingValue(), headBindingLabel: stage.getBindingName() });
            }}
          >
            {s.bindingOptions.map((o) => (
              <option key={o.value} value={o.value}>
                {t(o.label)}
              </option>
            ))}
          </select>
        </label>
      ) : (
        <>
          {(['body', 'head'] as const).map((which) => (
            <label className="field" key={which}>
              {t(which === 'body' ? 'Body' : 'Head')}
              <select
                value={which === 'body' ? rig.bodyBoneValue : rig.headBoneValue}
                onChange={(e) => {
                  if (!stage) return;
                  const v = e.currentTarget.value;
                  apply(which === 'body' ? stage.setTwoBoneBodyByName(v) : stage.setTwoBoneHeadByName(v));
                }}
              >
                {!(which === 'body' ? rig.bodyBoneValue : rig.headBoneValue) && <option value="">{t('Choose bone')}</option>}
                {bones.map((o) => (
                  <option key={o.value} value={o.value} title={o.value} data-no-translate="">
                    {t(o.label)}
                  </option>
                ))}
              </select>
            </label>
          ))}
          <p className={`rig-message ${rig.valid ? 'ready' : 'warning'}`} role="status">
            {t(rig.message)}
          </p>
          <RigSlider label={t('Body turn')} max={0.6} value={rig.bodyTurn} onChange={(v) => stage && apply(stage.setBodyTurn(v))} />
          <RigSlider label={t('Head turn')} max={1.5} value={rig.headTurn} onChange={(v) => stage && apply(stage.setHeadTurn(v))} />
        </>
      )}
      <RigSlider
        label={t('Elasticity')}
        max={1}
        value={rig.elasticity}
        hint={t('Stretchy mode: from subtle to fully elastic')}
        onChange={(v) => stage && apply(stage.setStretchyElasticity(v))}
      />
      <button
        type="button"
        onClick={() => {
          if (!stage) return;
          stage.setTransformMode('translate');
          stage.selectCharacter();
          controller.update({ transformMode: 'translate' });
        }}
      >
        {t('Transform 3D object')}
      </button>
    </div>
  );
}

function RigSlider({ label, max, value, hint, onChange }: { label: string; max: number; value: number; hint?: string; onChange(v: number): void }) {
  return (
    <label className="slider-row">
      <span>
        {label} <em>{pct(value)}</em>
      </span>
      <input type="range" min={0} max={max} step={0.01} value={value} onChange={(e) => onChange(Number(e.currentTarget.value))} />
      {hint && <small>{hint}</small>}
    </label>
  );
}
