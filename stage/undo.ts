// The stage's undo history: at most 20 snapshots, the oldest dropped first.
import type { StageSnapshot } from './records';

export const UNDO_DEPTH = 20;

export class UndoStack {
  private entries: StageSnapshot[] = [];
  /** Set while an undo is being applied: checkpoints are ignored meanwhile. */
  applying = false;

  push(snapshot: StageSnapshot): void {
    if (this.applying) return;
    this.entries.push(snapshot);
    if (this.entries.length > UNDO_DEPTH) this.entries.splice(0, this.entries.length - UNDO_DEPTH);
  }

  pop(): StageSnapshot | undefined {
    return this.entries.pop();
  }

  clear(): void {
    this.entries = [];
  }

  get size(): number {
    return this.entries.length;
  }

  peek(): StageSnapshot | undefined {
    return this.entries[this.entries.length - 1];
  }
}
