import { describe, expect, it, vi } from 'vitest';
import * as THREE from 'three';
import { createStageDrawing, markTexturesForUpload, type StageRenderer } from './drawing';

/** A surface that dispatches events like a canvas, with a renderer that counts what it is asked. */
function fakeSurface() {
  const canvas = Object.assign(new EventTarget(), { clientWidth: 640, clientHeight: 360, width: 640, height: 360 });
  const calls: string[] = [];
  const renderer = {
    domElement: canvas,
    setPixelRatio: () => {},
    getPixelRatio: () => 1,
    setSize: (w: number, h: number) => calls.push(`size ${w}×${h}`),
    getDrawingBufferSize: (v: THREE.Vector2) => v.set(640, 360),
    render: () => calls.push('render'),
    dispose: () => calls.push('dispose'),
    forceContextLoss: () => calls.push('forceContextLoss'),
  } as unknown as StageRenderer;
  return { canvas: canvas as unknown as HTMLCanvasElement, renderer, calls };
}

describe('the stage renderer and its WebGL context', () => {
  it('keeps the context restorable when it is lost, draws nothing meanwhile, and rebuilds when it comes back', () => {
    const { canvas, renderer, calls } = fakeSurface();
    const onRestored = vi.fn();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const drawing = createStageDrawing(canvas, { renderer }, { onSize: (w, h) => calls.push(`onSize ${w}×${h}`), onRestored });
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera();

    const lost = new Event('webglcontextlost', { cancelable: true });
    canvas.dispatchEvent(lost);
    expect(lost.defaultPrevented).toBe(true); // else the browser never gives the context back
    expect([drawing.contextLost, drawing.contextLosses, drawing.draw(scene, camera)]).toEqual([true, 1, false]);

    calls.length = 0;
    canvas.dispatchEvent(new Event('webglcontextrestored'));
    expect(calls).toEqual(['size 640×360', 'onSize 640×360']);
    expect(onRestored).toHaveBeenCalledTimes(1);
    expect([drawing.contextLost, drawing.draw(scene, camera)]).toEqual([false, true]);

    calls.length = 0;
    drawing.dispose();
    expect(calls).toEqual(['dispose', 'forceContextLoss']);
    canvas.dispatchEvent(new Event('webglcontextrestored'));
    expect(onRestored).toHaveBeenCalledTimes(1);
    warn.mockRestore();
    info.mockRestore();
  });

  it('marks every texture of the scene with a picture for upload once, render targets aside', () => {
    const picture = { width: 2, height: 2 };
    const map = new THREE.Texture(picture as unknown as HTMLImageElement);
    const empty = new THREE.Texture();
    const background = new THREE.Texture(picture as unknown as HTMLImageElement);
    const target = new THREE.WebGLRenderTarget(4, 4);
    const shader = new THREE.ShaderMaterial({ uniforms: { picture: { value: map }, feed: { value: target.texture } } });
    const scene = new THREE.Scene();
    scene.background = background;
    scene.add(
      new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshStandardMaterial({ map, alphaMap: empty })),
      new THREE.Mesh(new THREE.BoxGeometry(), shader),
    );
    const versions = () => [map, empty, background, target.texture].map((t) => t.version);
    const before = versions();
    markTexturesForUpload(scene);
    expect(versions().map((v, i) => v - before[i])).toEqual([1, 0, 1, 0]);
  });
});
