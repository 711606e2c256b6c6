// The "Hotkey" row of an accessory's or a hair item's adjustment panel: what is assigned, Record /
// Cancel, and the clear button.
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import type { LibraryListItem } from '../../app/state';
import { displayHotkey, hotkeysOf } from '../hotkeys';
import { isBuiltIn } from '../wearActions';

export function HotkeyRow({ controller, item, recordingTarget, hair }: { controller: Controller; item: LibraryListItem; recordingTarget: string | null; hair?: boolean }) {
  const hotkeys = hotkeysOf(controller);
  if (!hotkeys) return null;
  const recording = recordingTarget === item.id;
  const text = typeof item.hotkey === 'string' && item.hotkey.trim() ? displayHotkey(item.hotkey.trim()) : '';
  const name = item.name;
  return (
    <div className="hotkey-row" role="group" aria-label={t('Hotkey')}>
      <span>{t('Hotkey')}</span>
      <output className="hotkey-display" title={hair ? undefined : text || t('No hotkey assigned')} data-no-translate={text && !recording ? '' : undefined}>
        {recording ? t('Press keys…') : text || t('None')}
      </output>
      <button type="button" disabled={hair && isBuiltIn(item)} onClick={() => hotkeys.toggleRecording(item)}>
        {recording ? t('Cancel') : t('Record')}
      </button>
      {text && !recording && (
        <button
          type="button"
          title={t('Clear hotkey')}
          aria-label={hair ? t('Clear hotkey') : t(`Clear hotkey for ${name}`)}
          onClick={() => void controller.runAction(() => (hair ? hotkeys.assignHairHotkey(item, null) : hotkeys.assignAccessoryHotkey(item, null)))}
        >
          ✕
        </button>
      )}
    </div>
  );
}
