// The classic cartoon eye and the classic resting mouth, drawn once on 2D surfaces. They show on
// the planes in cartoon mode and as placeholders until the first camera picture is accepted.
import * as THREE from 'three';

export type CanvasFactory = (width: number, height: number) => HTMLCanvasElement | null;

function texture(canvas: HTMLCanvasElement): THREE.CanvasTexture {
  const t = new THREE.CanvasTexture(canvas);
  t.colorSpace = THREE.SRGBColorSpace;
  t.minFilter = THREE.LinearFilter;
  t.generateMipmaps = false;
  return t;
}

/** A black disc with two white highlights and a soft rim light, on a transparent 700 × 400 picture. */
export function classicEyePicture(createCanvas: CanvasFactory): THREE.CanvasTexture | null {
  const canvas = createCanvas(700, 400);
  const g = canvas?.getContext('2d') as CanvasRenderingContext2D | null | undefined;
  if (!canvas || !g) return null;
  g.clearRect(0, 0, 700, 400);
  const rim = g.createRadialGradient(350, 200, 120, 350, 200, 175);
  rim.addColorStop(0, '#000000');
  rim.addColorStop(0.82, '#0b0b14');
  rim.addColorStop(1, '#3a3f5c');
  g.fillStyle = rim;
  g.beginPath();
  g.ellipse(350, 200, 150, 175, 0, 0, Math.PI * 2);
  g.fill();
  g.fillStyle = '#ffffff';
  g.beginPath();
  g.arc(300, 135, 42, 0, Math.PI * 2);
  g.fill();
  g.beginPath();
  g.arc(395, 265, 18, 0, Math.PI * 2);
  g.fill();
  return texture(canvas);
}

/** A dark smile stroke on a transparent 700 × 400 picture. */
export function classicMouthPicture(createCanvas: CanvasFactory): THREE.CanvasTexture | null {
  const canvas = createCanvas(700, 400);
  const g = canvas?.getContext('2d') as CanvasRenderingContext2D | null | undefined;
  if (!canvas || !g) return null;
  g.clearRect(0, 0, 700, 400);
  g.strokeStyle = '#2a1014';
  g.lineWidth = 34;
  g.lineCap = 'round';
  g.beginPath();
  g.moveTo(150, 170);
  g.quadraticCurveTo(350, 330, 550, 170);
  g.stroke();
  return texture(canvas);
}
