// Undo for stage edits: a checkpoint is a `StageSnapshot` (the setup record plus what the setup
// does not carry: media and cover sources, background colour, the accessories), pushed before an
// edit; undo restores the newest one. Modules add their parts of a snapshot and of restoring it
// through the context's snapshot and undo hooks.
import type { StageContext } from './context';
import type { StageOperations } from './operations';
import type { StageSnapshot } from './records';
import { UndoStack } from './undo';

export interface History {
  /** Pushes a snapshot (ignored while an undo is being applied or after disposal). */
  checkpoint(): void;
  operations: Pick<StageOperations, 'recordUndoCheckpoint' | 'clearUndoHistory' | 'undoLastChange'>;
}

export function createHistory(ctx: StageContext, reportCharacterTransform: () => void): History {
  const { state, ops, callbacks } = ctx;
  const undo = new UndoStack();

  const takeSnapshot = (): StageSnapshot => {
    const snapshot: StageSnapshot = {
      setup: ops.exportCharacterSetup(),
      mediaSource: state.mediaSource,
      mediaType: state.mediaType,
      coverSource: state.coverSource,
      backgroundColor: state.backgroundColor,
      accessories: [],
    };
    for (const hook of ctx.snapshotHooks) hook(snapshot);
    return snapshot;
  };

  const checkpoint = () => {
    if (state.closed || undo.applying) return;
    undo.push(takeSnapshot());
  };

  const restore = async (snapshot: StageSnapshot) => {
    for (const hook of ctx.undoHooks) await hook(snapshot, 'media');
    ops.applyCharacterSetup(snapshot.setup);
    ops.setBackgroundColor(snapshot.backgroundColor, false);
    ops.setVirtualBackground(snapshot.setup.virtualBackground === 'media' ? 'media' : 'none', false);
    for (const hook of ctx.setupApply.rebuildBackground) hook(snapshot.setup);
    for (const hook of ctx.undoHooks) await hook(snapshot, 'accessories');
    callbacks.onUndoStateApplied?.({
      backgroundColor: state.backgroundColor,
      virtualBackground: state.virtualBackground,
      realTimeShadows: false,
      backgroundTransform: ops.getBackgroundTransform(),
      coverVisible: ctx.nodes.coverLayer.visible,
      coverTransform: ops.getCoverTransform(),
      visibleAccessoryIds: snapshot.accessories.filter((a) => a.visible).map((a) => a.id),
      mediaSource: state.mediaSource,
      mediaType: state.mediaType,
      coverSource: state.coverSource,
    });
    reportCharacterTransform();
    ctx.render();
  };

  return {
    checkpoint,
    operations: {
      recordUndoCheckpoint: checkpoint,
      clearUndoHistory: () => undo.clear(),
      async undoLastChange() {
        if (undo.applying || undo.size === 0 || state.closed) return false;
        const snapshot = undo.pop()!;
        undo.applying = true;
        try {
          await restore(snapshot);
          return true;
        } catch (error) {
          // The snapshot goes back on the stack and the caller hears of the failure.
          undo.applying = false;
          undo.push(snapshot);
          throw error;
        } finally {
          undo.applying = false;
        }
      },
    },
  };
}
