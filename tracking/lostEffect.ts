// The "POFF!" effect shown over the stage when the face is lost: the word and eight smoke puffs,
// 1050 ms, restarted by a new loss. It lives in the page above the stage canvas, so recordings of
// the canvas never show it.

export const LOST_EFFECT_MS = 1050;
export const PUFF_OFFSETS: ReadonlyArray<readonly [number, number]> = [
  [-102, -48],
  [-72, -102],
  [-18, -120],
  [66, -96],
  [106, -37],
  [82, 45],
  [-73, 48],
  [5, 66],
];

const STYLE_ID = 'wobblet-poff-style';
const CSS = `
.poff-effect{position:absolute;left:50%;top:50%;width:240px;height:190px;margin:-95px 0 0 -120px;
  pointer-events:none;z-index:30;display:flex;align-items:center;justify-content:center}
.poff-word{position:relative;z-index:2;font:900 58px/1 system-ui,sans-serif;color:#fff6e9;letter-spacing:1px;
  -webkit-text-stroke:3px #521044;text-shadow:0 4px 0 #521044;animation:poff-word .9s ease-out forwards}
.poff-puff{position:absolute;left:50%;top:50%;width:46px;height:46px;margin:-23px 0 0 -23px;border-radius:50%;
  background:#ecebf1;border:3px solid #8d7c99;opacity:0;animation:poff-puff .95s ease-out forwards}
@keyframes poff-word{0%{transform:scale(.18) rotate(-12deg);opacity:0}
  24%{transform:scale(1.18) rotate(-6deg);opacity:1}45%{transform:scale(1) rotate(-3deg);opacity:1}
  80%{transform:translateY(-6px) scale(1) rotate(-3deg);opacity:1}
  100%{transform:translateY(-26px) scale(1) rotate(-3deg);opacity:0}}
@keyframes poff-puff{0%{transform:translate(0,0) scale(.12) rotate(0);opacity:.95}
  70%{opacity:.9}100%{transform:translate(var(--dx),var(--dy)) scale(1.35) rotate(24deg);opacity:0}}
`;

export interface LostEffect {
  show(): void;
  cancel(): void;
}

/** The effect over the element `container()` returns (the stage), created on demand. */
export function createLostEffect(container: () => HTMLElement | null): LostEffect {
  let node: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    node?.remove();
    node = null;
  };
  const show = () => {
    cancel();
    const parent = container();
    if (!parent || typeof document === 'undefined') return;
    if (!document.getElementById(STYLE_ID)) {
      const style = document.createElement('style');
      style.id = STYLE_ID;
      style.textContent = CSS;
      document.head.appendChild(style);
    }
    const el = document.createElement('div');
    el.className = 'poff-effect';
    el.setAttribute('aria-hidden', 'true');
    PUFF_OFFSETS.forEach(([dx, dy], i) => {
      const puff = document.createElement('span');
      puff.className = 'poff-puff';
      puff.style.setProperty('--dx', `${dx}px`);
      puff.style.setProperty('--dy', `${dy}px`);
      puff.style.animationDelay = `${Math.round((i * 90) / (PUFF_OFFSETS.length - 1))}ms`;
      el.appendChild(puff);
    });
    const word = document.createElement('strong');
    word.className = 'poff-word';
    word.textContent = 'POFF!';
    el.appendChild(word);
    parent.appendChild(el);
    node = el;
    timer = setTimeout(cancel, LOST_EFFECT_MS);
  };
  return { show, cancel };
}
