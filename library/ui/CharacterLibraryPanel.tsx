// The Character Library panel: the import controls, the character name with "Save" / "Update",
// and the cards of every library character.
import { memo, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import type { Controller } from '../../app/controller';
import { t, translateText } from '../../app/i18n';
import { CharacterImportControls } from '../../character/ui/CharacterPanels';
import { characterRecords, deleteCharacter, duplicateCharacter, saveCurrentCharacter, useCharacter } from '../characterActions';
import type { CharacterRecord, DynamicElements } from '../records';
import { defaultDesign } from '../../builder/design';
import { editRequest, openBuilder } from '../../builder/ui/builderRequests';
import { CardMenu } from './CardMenu';
import { Shelf } from './Shelf';
import './library.css';

function useAppState(controller: Controller) {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

/** An object address for a picture, released when it is no longer shown. */
function usePictureUrl(picture: Blob | undefined): string | null {
  const url = useMemo(() => (picture && typeof URL.createObjectURL === 'function' ? URL.createObjectURL(picture) : null), [picture]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return url;
}

/** The badge text of a model with dynamic elements, or null without them. */
export function dynamicElementsText(d: DynamicElements | undefined): string | null {
  if (!d) return null;
  const parts: string[] = [];
  const { boneCount, animationCount } = d;
  if (boneCount > 0) parts.push(t(`${boneCount} dynamic bones`));
  if (animationCount > 0) parts.push(t(`${animationCount} animation clips`));
  return parts.length ? parts.join(' · ') : null;
}

export function CharacterLibraryPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const characters = characterRecords(controller);
  const active = characters.find((c) => c.id === s.activeCharacterId);
  const updating = !!active && !active.bundled;
  return (
    <div className="character-panel character-library">
      <CharacterImportControls controller={controller} />
      <button type="button" className="primary-action" disabled={s.busy} onClick={() => controller.runGuarded(() => openBuilder(defaultDesign(), translateText(t('My character'), controller.getState().language)))}>
        {t('Build a character')}
      </button>
      <form
        className="library-name-row"
        onSubmit={(e) => {
          e.preventDefault();
          void controller.runAction(() => saveCurrentCharacter(controller));
        }}
      >
        <label className="field">
          {t('Character name')}
          <input type="text" value={s.characterName} onChange={(e) => controller.update({ characterName: e.currentTarget.value })} />
        </label>
        <button type="submit" className="primary-action" disabled={s.busy}>
          {updating ? t('Update') : t('Save')}
        </button>
      </form>
      <Shelf scope="characters" items={characters} windowed empty={<p className="panel-empty">{t('Import a character to add it here.')}</p>}>
        {(shown) => (
          <div className="library-grid" role="list">
            {shown.map((entry) => (
              <CharacterCard key={entry.id} controller={controller} entry={entry} active={entry.id === s.activeCharacterId} />
            ))}
          </div>
        )}
      </Shelf>
    </div>
  );
}

const CharacterCard = memo(function CharacterCard({ controller, entry, active }: { controller: Controller; entry: CharacterRecord; active: boolean }) {
  const picture = usePictureUrl(entry.thumbnailBlob);
  const name = entry.name;
  const badge = dynamicElementsText(entry.dynamicElements);
  const cardRef = useRef<HTMLDivElement>(null);

  return (
    <div className={`library-card${active ? ' active' : ''}`} role="listitem" ref={cardRef} aria-current={active || undefined}>
      <button type="button" className="library-card-picture" title={t(`Use ${name}`)} aria-label={t(`Use ${name}`)} onClick={() => controller.runGuarded(() => useCharacter(controller, entry))}>
        {picture ? <img src={picture} alt="" draggable={false} /> : <span className="library-card-placeholder">{t('3D')}</span>}
        {badge && (
          <span className="library-badge" aria-label={t(`Dynamic elements: ${badge}`)} title={t(`Dynamic elements · ${badge}`)}>
            {badge}
          </span>
        )}
      </button>
      <div className="library-card-footer">
        <span className="library-card-name" title={entry.name} data-no-translate="">
          {entry.name}
        </span>
        <CardMenu
          name={name}
          cardRef={cardRef}
          itemId={entry.id}
          editInBuilder={!entry.bundled && entry.builder ? () => controller.runGuarded(() => openBuilder(...editRequest(entry))) : undefined}
          duplicate={(copy) => void controller.runAction(() => duplicateCharacter(controller, entry, copy))}
          remove={entry.bundled ? undefined : () => void controller.runAction(() => deleteCharacter(controller, entry))}
        />
      </div>
    </div>
  );
});
