// Building the face pieces that are not needed for the first frame: one task per idle slice of the
// page (a short timer where the engine has no idle callback).

export interface IdleBuilder {
  /** Starts the slices; later calls do nothing. */
  start(): void;
  /** Settles once every task ran, or at the first slice after `stopped()` turned true. */
  done: Promise<void>;
}

const whenIdle = (fn: () => void) => {
  const w = globalThis as { requestIdleCallback?: (fn: () => void, o?: { timeout: number }) => number };
  if (typeof w.requestIdleCallback === 'function') w.requestIdleCallback(fn, { timeout: 400 });
  else setTimeout(fn, 16);
};

export function idleBuilder(tasks: readonly (() => unknown)[], stopped: () => boolean): IdleBuilder {
  const queue = tasks.slice();
  let finish!: () => void;
  const done = new Promise<void>((resolve) => (finish = resolve));
  let started = false;
  const next = () => {
    const task = queue.shift();
    if (stopped() || !task) return finish();
    task();
    if (queue.length) whenIdle(next);
    else finish();
  };
  return {
    start() {
      if (started) return;
      started = true;
      whenIdle(next);
    },
    done,
  };
}
