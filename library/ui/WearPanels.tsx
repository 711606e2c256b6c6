// The "Accessories" and "Head-Hair" panels and the accessory part of the Transform panel.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import type { AppState, LibraryListItem } from '../../app/state';
import type { Axis } from '../../stage/operations';
import type { ColorAdjustment, Vec3 } from '../../stage/records';
import { hasDynamicElements, type DynamicElements } from '../records';
import { CardMenu, type CardMenuActions } from './CardMenu';
import { HotkeyRow } from './HotkeyRow';
import { Shelf } from './Shelf';
import { hairScope } from '../folders';
import { SLOT_LABELS, SLOTS, hairModeOf, isBuiltIn, slotOf, wearablesOf, type Wearables } from '../wearActions';

function useAppState(controller: Controller): AppState {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

/** An object address for a picture, released when the picture changes or the card goes. */
function usePicture(blob: unknown): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!(blob instanceof Blob)) {
      setUrl(null);
      return;
    }
    const u = URL.createObjectURL(blob);
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [blob]);
  return url;
}

function ItemCard({ item, worn, onWear, actions }: { item: LibraryListItem; worn: boolean; onWear(): void; actions: CardMenuActions }) {
  const preview = usePicture(item.thumbnailBlob);
  const cardRef = useRef<HTMLLIElement>(null);
  return (
    <li className={`wear-card${worn ? ' worn' : ''}`} data-item-id={item.id} ref={cardRef}>
      <button type="button" aria-label={t(`Wear ${item.name}`)} title={t(`Wear ${item.name}`)} aria-pressed={worn} onClick={onWear}>
        {preview ? <img src={preview} alt="" width={64} height={64} /> : <span className="wear-card-blank" />}
        <span className="wear-card-name" data-no-translate="">
          {item.name}
        </span>
        {isBuiltIn(item) && <span className="badge">{t('Built-in')}</span>}
        {hasDynamicElements(item.dynamicElements as DynamicElements | undefined) && <span className="badge">{t('Dynamic')}</span>}
        {typeof item.hotkey === 'string' && item.hotkey && (
          <span className="badge" data-no-translate="">
            {item.hotkey}
          </span>
        )}
      </button>
      <CardMenu name={item.name} cardRef={cardRef} itemId={item.id} {...actions} />
    </li>
  );
}

/** The card menu of an accessory or hair item: "Duplicate" always; "Rename" and "Delete item" for the user's own. */
function cardActions(controller: Controller, item: LibraryListItem, act: { duplicate(item: LibraryListItem, name: string): Promise<void>; rename(item: LibraryListItem, name: string): Promise<void>; remove(item: LibraryListItem): Promise<void> }): CardMenuActions {
  const own = !isBuiltIn(item);
  return {
    duplicate: (name) => void controller.runAction(() => act.duplicate(item, name)),
    rename: own ? (name) => void controller.runAction(() => act.rename(item, name)) : undefined,
    remove: own ? () => void controller.runAction(() => act.remove(item)) : undefined,
  };
}

function SaveColourButton({ controller, wearables, id, hair }: { controller: Controller; wearables: Wearables; id: string | null; hair?: boolean }) {
  const s = useAppState(controller);
  const item = id ? [...s.accessories, ...s.headHair].find((i) => i.id === id) : undefined;
  const enabled = !!item && wearables.hasUnsavedColour(id);
  return (
    <button
      type="button"
      aria-label={hair ? t('Save the hair colour') : t('Save the accessory colour')}
      disabled={!enabled || s.busy}
      onClick={() => void controller.runAction(() => (hair ? wearables.saveHairColour() : id ? wearables.saveAccessoryColour(id) : undefined))}>
      {item && isBuiltIn(item) ? t('Save copy') : t('Save')}
    </button>
  );
}

/** "Accessories": one section per slot, then the selected accessory's adjustment panel. */
export function AccessoriesPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const wearables = wearablesOf(controller);
  if (!wearables) return null;
  const selected = s.selectedAccessoryId ? s.accessories.find((a) => a.id === s.selectedAccessoryId) : undefined;
  return (
    <div className="wear-panel accessories-panel">
      <Shelf scope="accessories" items={s.accessories} empty={<p className="panel-empty">{t('No items yet.')}</p>}>
      {(shown) => SLOTS.map((slot) => {
        const worn = s.activeAccessoryIds[slot];
        const items = shown.filter((a) => slotOf(a) === slot);
        return (
          <section key={slot} className="wear-slot" data-slot={slot} aria-label={t(SLOT_LABELS[slot])}>
            <div className="wear-toolbar">
              <strong>{t(SLOT_LABELS[slot])}</strong>
              <span className={`slot-state${worn ? ' on' : ''}`}>{worn ? t('ON') : t('EMPTY')}</span>
              <button type="button" disabled={!worn} onClick={() => wearables.removeFromSlot(slot)}>
                {t('Remove')}
              </button>
              <SaveColourButton controller={controller} wearables={wearables} id={worn} />
            </div>
            {items.length ? (
              <ul className="wear-list">
                {items.map((item) => (
                  <ItemCard
                    key={item.id}
                    item={item}
                    worn={worn === item.id}
                    onWear={() => void controller.runAction(() => wearables.wearAccessory(item, true, slot))}
                    actions={cardActions(controller, item, { duplicate: wearables.duplicateAccessory, rename: wearables.renameAccessory, remove: wearables.deleteAccessory })}
                  />
                ))}
              </ul>
            ) : (
              <p className="panel-empty">{t('No items yet.')}</p>
            )}
          </section>
        );
      })}
      </Shelf>
      {selected && (
        <div className="wear-selected">
          <strong data-no-translate="">{selected.name}</strong>
          <button type="button" onClick={() => void controller.runAction(() => wearables.wearAccessory(selected, true))}>
            {t('Adjust position / size')}
          </button>
          <HotkeyRow controller={controller} item={selected} recordingTarget={s.hotkeyRecordingTarget} />
        </div>
      )}
    </div>
  );
}

/** "Head-Hair": the Dynamic / Static folders, the worn hair's toolbar and panel. */
export function HeadHairPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const wearables = wearablesOf(controller);
  if (!wearables) return null;
  const folder = s.hairFolder === 'static' ? 'static' : 'dynamic';
  const count = (mode: string) => s.headHair.filter((h) => hairModeOf(h) === mode).length;
  const items = s.headHair.filter((h) => hairModeOf(h) === folder);
  const worn = s.activeHairId ? s.headHair.find((h) => h.id === s.activeHairId) : undefined;
  return (
    <div className="wear-panel head-hair-panel">
      <div role="group" aria-label={t('Head-Hair folders')} className="segmented">
        {(['dynamic', 'static'] as const).map((mode) => (
          <button key={mode} type="button" className={folder === mode ? 'active' : ''} aria-pressed={folder === mode} onClick={() => controller.update({ hairFolder: mode })}>
            {mode === 'dynamic' ? t('Dynamic') : t('Static')} <span data-no-translate="">{count(mode)}</span>
          </button>
        ))}
      </div>
      <div className="wear-toolbar">
        <button type="button" disabled={!s.activeHairId} onClick={() => wearables.removeHair()}>
          {t('Remove')}
        </button>
        <SaveColourButton controller={controller} wearables={wearables} id={s.activeHairId} hair />
      </div>
      <section aria-label={folder === 'dynamic' ? t('Dynamic hair') : t('Static hair')}>
        <Shelf key={folder} scope={hairScope(folder)} items={items} windowed empty={<p className="panel-empty">{t('No items yet.')}</p>}>
        {(shown) => (
          <ul className="wear-list">
            {shown.map((item) => (
              <ItemCard
                key={item.id}
                item={item}
                worn={s.activeHairId === item.id}
                onWear={() => void controller.runAction(() => wearables.wearHair(item))}
                actions={cardActions(controller, item, { duplicate: wearables.duplicateHair, rename: wearables.renameHair, remove: wearables.deleteHair })}
              />
            ))}
          </ul>
        )}
        </Shelf>
      </section>
      {worn && (
        <div className="wear-selected">
          <strong data-no-translate="">{worn.name}</strong>
          <button type="button" onClick={() => void controller.runAction(() => wearables.wearHair(worn))}>
            {t('Adjust position / size')}
          </button>
          <HotkeyRow controller={controller} item={worn} recordingTarget={s.hotkeyRecordingTarget} hair />
        </div>
      )}
    </div>
  );
}

const signed = (v: number) => (v > 0 ? `+${Math.round(v)}` : `${Math.round(v)}`);

function ColourBlock({ controller, wearables }: { controller: Controller; wearables: Wearables }) {
  useAppState(controller);
  const colour = wearables.selectedColour();
  if (!colour) return null;
  const rows: [keyof ColorAdjustment, string, number][] = [
    ['hue', t('Hue'), 180],
    ['saturation', t('Saturation'), 100],
    ['luminosity', t('Luminosity'), 100],
  ];
  return (
    <div className="colour-block" role="group" aria-label={t('Colour')}>
      <strong>{t('Colour')}</strong>
      {rows.map(([key, label, max]) => (
        <label key={key} className="slider-row">
          <span>
            {label} <em data-no-translate="">{signed(colour[key])}</em>
          </span>
          <input
            type="range"
            min={-max}
            max={max}
            step={1}
            value={Math.round(colour[key])}
            aria-label={label}
            onChange={(e) => wearables.setColour({ ...colour, [key]: Number(e.currentTarget.value) })}
          />
        </label>
      ))}
      <div className="button-row">
        <button type="button" onClick={() => void wearables.resetColour()}>
          {t('Reset')}
        </button>
        <button type="button" onClick={() => void controller.runAction(() => wearables.confirmColour(colour))}>
          {t('Confirm')}
        </button>
      </div>
    </div>
  );
}

/** The Transform panel's accessory part: size, the proportions lock, reset and colour. */
export function TransformAccessoryPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const wearables = wearablesOf(controller);
  const stage = controller.stage;
  if (!wearables || !stage) return null;
  const record = s.accessoryTransform;
  const hair = record ? stage.isHeadHair(record.id) : false;
  const scale = (record?.scale ?? { x: 1, y: 1, z: 1 }) as Vec3;
  const locked = s.accessoryProportionsLocked;
  return (
    <div className="transform-accessory">
      {record && (
        <>
          <div className="field-row" role="group" aria-label={hair ? t('Hair size') : t('Accessory size')}>
            <span>{hair ? t('Hair size') : t('Accessory size')}</span>
            {(['x', 'y', 'z'] as Axis[]).map((axis, i) => (
              <label key={axis} className="number-field">
                {['W', 'H', 'D'][i]}
                <input
                  type="number"
                  step={0.01}
                  min={0.001}
                  max={1000}
                  value={Number(scale[axis].toFixed(3))}
                  onChange={(e) => {
                    const v = Number(e.currentTarget.value);
                    if (Number.isFinite(v) && v > 0) stage.setAccessoryScale(axis, Math.min(1000, Math.max(0.001, v)));
                  }}
                />
              </label>
            ))}
            <button
              type="button"
              aria-pressed={locked}
              title={locked ? t('Accessory proportions are locked') : t('Lock accessory proportions')}
              aria-label={locked ? t('Unlock accessory proportions') : t('Lock accessory proportions')}
              onClick={() => {
                stage.setAccessoryScaleLinked(!locked);
                controller.update({ accessoryProportionsLocked: !locked });
              }}
            >
              {locked ? '🔒' : '🔓'}
            </button>
          </div>
          <button type="button" onClick={() => stage.resetAccessoryTransform(record.id)}>
            {hair ? t('Reset hair fit') : t('Reset accessory fit')}
          </button>
        </>
      )}
      <ColourBlock controller={controller} wearables={wearables} />
    </div>
  );
}

export const accessoryPanelTitle = (s: AppState): string | null => (s.accessories.length ? ` · ${s.accessories.length}` : null);
