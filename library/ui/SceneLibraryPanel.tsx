// The Scene Library panel: the scene name with "Save" / "Update", and the saved scenes on their
// shelf (a card loads its scene; its menu duplicates it, moves it to a folder or deletes it).
import { memo, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import type { SceneRecord } from '../records';
import { deleteScene, duplicateScene, loadScene, saveCurrentScene, sceneRecords } from '../scenes';
import { CardMenu } from './CardMenu';
import { Shelf } from './Shelf';
import './library.css';

function useAppState(controller: Controller) {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

function usePictureUrl(picture: Blob | undefined): string | null {
  const url = useMemo(() => (picture && typeof URL.createObjectURL === 'function' ? URL.createObjectURL(picture) : null), [picture]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return url;
}

export function SceneLibraryPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const scenes = sceneRecords(controller);
  return (
    <div className="scene-library">
      <form
        className="library-name-row"
        onSubmit={(e) => {
          e.preventDefault();
          void controller.runAction(() => saveCurrentScene(controller));
        }}
      >
        <label className="field">
          {t('Scene name')}
          <input
            type="text"
            placeholder={t('Scene name')}
            value={s.sceneName}
            onChange={(e) => {
              const text = e.currentTarget.value;
              controller.markSceneEdit();
              controller.update({ sceneName: text });
            }}
          />
        </label>
        <button type="submit" className="primary-action" disabled={s.busy}>
          {s.activeSceneId ? t('Update') : t('Save')}
        </button>
      </form>
      <Shelf scope="obs-scenes" items={scenes} empty={<p className="panel-empty">{t('No saved scenes yet.')}</p>}>
        {(shown) => (
          <div className="library-grid" role="list" aria-label={t('scene')}>
            {shown.map((scene) => (
              <SceneCard key={scene.id} controller={controller} scene={scene} active={scene.id === s.activeSceneId} />
            ))}
          </div>
        )}
      </Shelf>
    </div>
  );
}

const SceneCard = memo(function SceneCard({ controller, scene, active }: { controller: Controller; scene: SceneRecord; active: boolean }) {
  const picture = usePictureUrl(scene.thumbnailBlob);
  const name = scene.name;
  const cardRef = useRef<HTMLDivElement>(null);
  const builtIn = scene.bundled === true || scene.id.startsWith('bundled:');
  return (
    <div className={`library-card${active ? ' active' : ''}`} role="listitem" ref={cardRef} aria-current={active || undefined} data-scene-id={scene.id} title={t(`Load ${name}`)}>
      <button type="button" className="library-card-picture" aria-label={t(`Load ${name}`)} onClick={() => controller.runGuarded(() => loadScene(controller, scene))}>
        {picture ? <img src={picture} alt="" draggable={false} /> : <span className="library-card-placeholder">{t('3D')}</span>}
        {scene.modelName && (
          <span className="library-badge" data-no-translate="">
            {scene.modelName}
          </span>
        )}
      </button>
      <div className="library-card-footer">
        <span className="library-card-name" title={name} data-no-translate="">
          {name}
        </span>
        <CardMenu
          name={name}
          cardRef={cardRef}
          itemId={scene.id}
          duplicateNow={() => controller.runGuarded(() => duplicateScene(controller, scene))}
          remove={builtIn ? undefined : () => void controller.runAction(() => deleteScene(controller, scene.id))}
        />
      </div>
    </div>
  );
});
