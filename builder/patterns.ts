// Printed fabric patterns, drawn on a 256 × 256 canvas from an item's two colours so that they
// tile seamlessly. Camo and flowers use the seeded generator, so a pattern always looks the same.
import { parkMiller, shade } from './materialRecipes';

export const PATTERN_SIZE = 256;
export const PATTERNS = ['plain', 'stripes', 'checks', 'plaid', 'dots', 'camo', 'floral', 'knit', 'denim'] as const;
export type PatternId = (typeof PATTERNS)[number];

export const isPattern = (id: unknown): id is PatternId => typeof id === 'string' && (PATTERNS as readonly string[]).includes(id);

/** The part of a 2D drawing context the patterns use (a document canvas's, or a test canvas's). */
export interface PatternContext {
  fillStyle: unknown;
  strokeStyle: unknown;
  globalAlpha: number;
  lineWidth: number;
  lineCap: string;
  lineJoin: string;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  closePath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  arc(x: number, y: number, r: number, start: number, end: number): void;
  ellipse(x: number, y: number, rx: number, ry: number, rotation: number, start: number, end: number): void;
  fill(): void;
  stroke(): void;
}

const S = PATTERN_SIZE;
const SHIFTS = [-S, 0, S];

/** Draws `shape` nine times, shifted by a whole picture each way, so it wraps across the edges. */
function around(draw: (dx: number, dy: number) => void): void {
  for (const dy of SHIFTS) for (const dx of SHIFTS) draw(dx, dy);
}

/** Draws `pattern` in main colour `m` and detail colour `d`; false for `plain` (nothing drawn). */
export function drawPattern(ctx: PatternContext, pattern: PatternId, m: string, d: string): boolean {
  if (pattern === 'plain') return false;
  ctx.globalAlpha = 1;
  ctx.fillStyle = m;
  ctx.fillRect(0, 0, S, S);
  const rand = parkMiller(977 * pattern.length + 13);
  const disc = (x: number, y: number, r: number) => {
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fill();
  };
  const oval = (x: number, y: number, rx: number, ry: number, turn: number) => {
    ctx.beginPath();
    ctx.ellipse(x, y, rx, ry, turn, 0, Math.PI * 2);
    ctx.fill();
  };
  const bands = (alpha: number, colour: string, from: number, to: number) => {
    ctx.globalAlpha = alpha;
    ctx.fillStyle = colour;
    ctx.fillRect(from, 0, to - from, S);
    ctx.fillRect(0, from, S, to - from);
  };
  const line = (x0: number, y0: number, x1: number, y1: number) => {
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
    ctx.stroke();
  };

  switch (pattern) {
    case 'stripes':
      ctx.fillStyle = d;
      ctx.fillRect(0, 25.6, 256, 76.8);
      ctx.fillRect(0, 153.6, 256, 76.8);
      break;
    case 'checks':
      ctx.fillStyle = d;
      ctx.fillRect(0, 0, 128, 128);
      ctx.fillRect(128, 128, 128, 128);
      break;
    case 'plaid':
      bands(0.55, d, 38.4, 115.2);
      bands(0.5, shade(m, -0.45), 158.72, 174.08);
      bands(0.7, shade(d, 0.5), 215.04, 220.16);
      ctx.globalAlpha = 1;
      break;
    case 'dots':
      ctx.fillStyle = d;
      around((dx, dy) => disc(64 + dx, 64 + dy, 28.16));
      around((dx, dy) => disc(192 + dx, 192 + dy, 28.16));
      break;
    case 'camo': {
      const colours = [shade(m, -0.28), d, shade(m, 0.22)];
      colours.forEach((colour, k) => {
        ctx.fillStyle = colour;
        for (let blob = 0; blob < 6; blob += 1) {
          const cx = S * rand();
          const cy = S * rand();
          const radius = S * (0.09 + 0.08 * rand());
          const factors = Array.from({ length: 7 }, () => 0.7 + 0.5 * rand());
          around((dx, dy) => {
            ctx.beginPath();
            factors.forEach((f, i) => {
              const angle = (2 * Math.PI * i) / 7;
              const x = cx + dx + Math.cos(angle) * radius * f * (1.4 - 0.15 * k);
              const y = cy + dy + Math.sin(angle) * radius * f * 0.8;
              if (i === 0) ctx.moveTo(x, y);
              else ctx.lineTo(x, y);
            });
            ctx.closePath();
            ctx.fill();
          });
        }
      });
      break;
    }
    case 'floral': {
      const leaf = shade(m, -0.35);
      const heart = shade(d, 0.6);
      for (let flower = 0; flower < 5; flower += 1) {
        const cx = S * rand();
        const cy = S * rand();
        const r = S * (0.07 + 0.05 * rand());
        const alpha = Math.PI * rand();
        around((dx, dy) => {
          const x = cx + dx;
          const y = cy + dy;
          ctx.fillStyle = leaf;
          oval(x + 1.3 * r, y + 0.6 * r, 0.9 * r, 0.38 * r, alpha);
          ctx.fillStyle = d;
          for (let k = 0; k < 5; k += 1) {
            const beta = alpha + (2 * Math.PI * k) / 5;
            oval(x + 0.62 * r * Math.cos(beta), y + 0.62 * r * Math.sin(beta), 0.55 * r, 0.36 * r, beta);
          }
          ctx.fillStyle = heart;
          disc(x, y, 0.28 * r);
        });
      }
      break;
    }
    case 'knit':
      ctx.strokeStyle = shade(m, -0.22);
      ctx.lineWidth = 8.96;
      ctx.lineCap = 'butt';
      ctx.lineJoin = 'miter';
      for (let i = 0; i <= 3; i += 1) {
        const x = 64 * (i + 0.5);
        for (let j = -1; j <= 8; j += 1) {
          ctx.beginPath();
          ctx.moveTo(x - 25.6, 32 * j);
          ctx.lineTo(x, 32 * j + S / 12);
          ctx.lineTo(x + 25.6, 32 * j);
          ctx.stroke();
        }
      }
      if (d.toLowerCase() !== m.toLowerCase()) {
        ctx.fillStyle = d;
        ctx.fillRect(0, 112.64, 256, 30.72);
      }
      break;
    case 'denim':
      ctx.lineCap = 'butt';
      ctx.strokeStyle = shade(m, -0.14);
      ctx.lineWidth = 3.072;
      for (let e = -256; e <= 496; e += 16) line(e, 0, e + S, S);
      ctx.strokeStyle = shade(m, 0.12);
      ctx.lineWidth = 1.536;
      for (let e = -256; e <= 496; e += 16) line(e + 8, 0, e + 8 + S, S);
      break;
  }
  ctx.globalAlpha = 1;
  return true;
}
