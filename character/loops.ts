// The character's own animation loops, and the tracking rotation laid on top of them each tick:
// a bone that a loop rotates gets the tracking rotation after the animation has set it, and its
// animated value back at the start of the next tick, so the two never accumulate.
import { AnimationMixer, type AnimationClip, LoopRepeat, type Object3D, PropertyBinding, type Quaternion } from 'three';

export interface AnimationLoops {
  /** Plays the usable clips of a model that was just put in place, all at once, forever. */
  start(root: Object3D, clips: AnimationClip[]): void;
  stop(): void;
  playing(): boolean;
  /** The clips taken, in file order. */
  clips(): AnimationClip[];
  update(dt: number): void;
  /** Puts back the rotations the last overlay changed. */
  restoreTracked(): void;
  /** Multiplies each animated node's rotation on the right by its tracking rotation. */
  overlayTracking(rotations: [Object3D, Quaternion][]): void;
}

export function createAnimationLoops(): AnimationLoops {
  let loops: { mixer: AnimationMixer; clips: AnimationClip[]; targets: Set<Object3D> } | null = null;
  let overlay: { node: Object3D; q: Quaternion }[] = [];

  // A clip is taken if it has a finite positive duration, at least one track, and no track name
  // that a clip taken before already animates. Nodes with a rotation track are the targets.
  const start = (root: Object3D, clips: AnimationClip[]) => {
    const taken: AnimationClip[] = [];
    const used = new Set<string>();
    for (const clip of clips) {
      if (!(Number.isFinite(clip.duration) && clip.duration > 0) || clip.tracks.length === 0) continue;
      if (clip.tracks.some((t) => used.has(t.name))) continue;
      clip.tracks.forEach((t) => used.add(t.name));
      taken.push(clip);
    }
    if (!taken.length) {
      loops = null;
      return;
    }
    const mixer = new AnimationMixer(root);
    const targets = new Set<Object3D>();
    for (const clip of taken) {
      const action = mixer.clipAction(clip);
      action.setLoop(LoopRepeat, Infinity);
      action.clampWhenFinished = false;
      action.play();
      for (const track of clip.tracks) {
        const parsed = PropertyBinding.parseTrackName(track.name);
        if (parsed.propertyName !== 'quaternion') continue;
        const node = PropertyBinding.findNode(root, parsed.nodeName) as Object3D | null;
        if (node) targets.add(node);
      }
    }
    loops = { mixer, clips: taken, targets };
  };

  const stop = () => {
    if (!loops) return;
    loops.mixer.stopAllAction();
    loops.mixer.uncacheRoot(loops.mixer.getRoot());
    loops = null;
  };

  const restoreTracked = () => {
    for (const { node, q } of overlay) node.quaternion.copy(q);
    overlay = [];
  };

  const overlayTracking = (rotations: [Object3D, Quaternion][]) => {
    if (!loops) return;
    for (const [node, by] of rotations) {
      if (!loops.targets.has(node)) continue;
      overlay.push({ node, q: node.quaternion.clone() });
      node.quaternion.multiply(by);
    }
  };

  return {
    start,
    stop,
    playing: () => loops !== null,
    clips: () => loops?.clips ?? [],
    update: (dt) => loops?.mixer.update(dt),
    restoreTracked,
    overlayTracking,
  };
}
