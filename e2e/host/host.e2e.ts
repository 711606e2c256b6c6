// The real host under Xvfb: window, page from the compiled-in store, bridge, file scopes,
// system-wide shortcuts fired with xdotool, window operations under a window manager.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, startWayland, x11, type HostHandle } from '../support/host';
import { PAGE_DIR, startStaticServer, type StaticServer } from '../support/server';

/** Runs one bridge call in the page; resolves with {ok, value} or {ok:false, error}. */
function call(host: HostHandle, command: string, args: Record<string, unknown> = {}) {
  return host.evaluate<{ ok: boolean; value?: unknown; error?: string }>(
    `try { return { ok: true, value: await window.wobbletHost.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) ?? null }; }
     catch (e) { return { ok: false, error: e instanceof Error ? e.message : 'not an Error: ' + String(e) }; }`,
  );
}

describe('desktop host', () => {
  let host: HostHandle;
  // A second instance on a blank test page: shortcuts and window operations are exercised there,
  // away from anything the studio's own page does with them at start-up.
  let quiet: HostHandle;
  let blank: StaticServer;
  let wm: ChildProcess | undefined;

  beforeAll(async () => {
    // Maximising needs a window manager.
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    wm.on('error', (err) => console.warn(`openbox did not start: ${err.message}`));
    host = await launchHost();
    const dir = await mkdtemp(join(tmpdir(), 'wobblet-blank-'));
    await writeFile(join(dir, 'index.html'), '<!doctype html><title>blank</title><p>test page</p>');
    blank = await startStaticServer(dir);
    quiet = await launchHost({ url: `${blank.url}/index.html` });
  });

  afterAll(async () => {
    await quiet?.close();
    await blank?.close();
    await host?.close();
    wm?.kill('SIGTERM');
  });

  it('opens a window titled "Wobblet" showing the page from the store', async () => {
    expect(await x11('xdotool', 'getwindowname', String(host.xid))).toBe('Wobblet');
    const page = await host.evaluate<Record<string, unknown>>(`
      const script = document.querySelector('script[type="module"]');
      const res = await fetch(script.src, { cache: 'no-store' });
      const missing = await fetch('/library/not-installed.glb', { cache: 'no-store' });
      return {
        href: location.href,
        lang: document.documentElement.lang,
        theme: document.querySelector('meta[name="theme-color"]')?.content,
        root: !!document.getElementById('root'),
        scriptStatus: res.status,
        scriptType: res.headers.get('content-type'),
        csp: res.headers.get('content-security-policy'),
        scriptBytes: (await res.arrayBuffer()).byteLength,
        missingStatus: missing.status,
        missingType: missing.headers.get('content-type'),
        missingIsPage: (await missing.text()).includes('id="root"'),
        storage: typeof navigator.storage?.estimate,
        localStorage: (localStorage.setItem('wobblet.test', 'kept'), localStorage.getItem('wobblet.test')),
        inner: [window.innerWidth, window.innerHeight],
      };
    `);
    expect(page).toMatchObject({
      href: 'app://app/index.html',
      lang: 'en',
      theme: '#951b81',
      root: true,
      scriptStatus: 200,
      scriptType: 'text/javascript; charset=utf-8',
      missingStatus: 200,
      missingType: 'text/html; charset=utf-8',
      missingIsPage: true,
      storage: 'function',
      localStorage: 'kept',
      inner: [1440, 900],
    });
    expect(page.csp).toContain("script-src 'self' 'wasm-unsafe-eval' blob:");
    expect(page.scriptBytes as number).toBeGreaterThan(1000);

    // The largest asset comes out whole (it is decompressed off the main thread), WebAssembly
    // compiles from a streamed response, and workers start from blob: addresses under the CSP.
    const files = readdirSync(PAGE_DIR, { recursive: true, withFileTypes: true }).filter((f) => f.isFile());
    const largest = files.map((f) => join(f.parentPath, f.name)).sort((a, b) => statSync(b).size - statSync(a).size)[0];
    const wasm = files.find((f) => f.name.endsWith('.wasm'));
    const served = await host.evaluate<Record<string, unknown>>(`
      const big = await fetch(${JSON.stringify('/' + relative(PAGE_DIR, largest))}, { cache: 'no-store' });
      const bigBytes = new Uint8Array(await big.arrayBuffer());
      let wasm = 'none';
      ${wasm ? `wasm = (await WebAssembly.compileStreaming(fetch(${JSON.stringify('/' + relative(PAGE_DIR, join(wasm.parentPath, wasm.name)))}))) instanceof WebAssembly.Module;` : ''}
      const worker = new Worker(URL.createObjectURL(new Blob(['postMessage(6 * 7)'], { type: 'text/javascript' })));
      const answer = await new Promise((ok, fail) => { worker.onmessage = (e) => ok(e.data); worker.onerror = (e) => fail(new Error(e.message)); });
      worker.terminate();
      return { size: bigBytes.length, head: Array.from(bigBytes.subarray(0, 16)), wasm, answer };
    `, 60_000);
    const onDisk = readFileSync(largest);
    expect(served).toEqual({ size: onDisk.length, head: Array.from(onDisk.subarray(0, 16)), wasm: wasm ? true : 'none', answer: 42 });
    const shot = await host.screenshot(join(host.root, 'window.png'));
    expect((await readFile(shot)).subarray(1, 4).toString()).toBe('PNG');
  });

  it('answers bridge calls: files round-trip in the application-data folder, nothing outside', async () => {
    const bridge = await host.evaluate(`return [typeof window.wobbletHost.invoke, Object.isFrozen(window.wobbletHost), window.wobbletHost.platform]`);
    expect(bridge).toEqual(['function', true, 'linux']);

    expect(await call(host, 'fs_mkdir', { path: 'WobbletLibrary/bear', base: 'AppData' })).toEqual({ ok: true, value: null });
    const bytes = Buffer.from([0, 1, 2, 250, 255, 10, 13]);
    expect((await call(host, 'fs_write_file', { path: 'WobbletLibrary/bear/model.glb', base: 'AppData', data: bytes.toString('base64') })).ok).toBe(true);
    expect((await call(host, 'fs_write_text_file', { path: 'WobbletLibrary/bear/record.json', base: 'AppData', text: '{"name":"Bär “one”"}' })).ok).toBe(true);
    expect(await readFile(join(host.appData, 'WobbletLibrary/bear/model.glb'))).toEqual(bytes);
    expect(await call(host, 'fs_read_text_file', { path: 'WobbletLibrary/bear/record.json', base: 'AppData' })).toEqual({ ok: true, value: '{"name":"Bär “one”"}' });
    expect(await call(host, 'fs_read_dir', { path: 'WobbletLibrary/bear', base: 'AppData' })).toEqual({
      ok: true,
      value: [
        { name: 'model.glb', isDirectory: false, isFile: true, isSymlink: false },
        { name: 'record.json', isDirectory: false, isFile: true, isSymlink: false },
      ],
    });

    // The documents scope is its "Wobblet" folder only.
    expect((await call(host, 'fs_mkdir', { path: 'Wobblet/Characters', base: 'Document' })).ok).toBe(true);
    expect(existsSync(join(host.documents, 'Wobblet/Characters'))).toBe(true);

    await writeFile(join(host.root, 'secret.txt'), 'secret');
    await symlink(host.root, join(host.appData, 'escape'));
    const refused: Array<[string, Record<string, unknown>, string]> = [
      ['fs_read_text_file', { path: '../../secret.txt', base: 'AppData' }, '".."'],
      ['fs_read_text_file', { path: '/etc/hostname', base: 'AppData' }, 'relative'],
      ['fs_read_text_file', { path: 'escape/secret.txt', base: 'AppData' }, 'outside'],
      ['fs_write_text_file', { path: 'notes.txt', base: 'Document', text: 'x' }, 'outside'],
      ['fs_exists', { path: 'x', base: 'Home' }, 'Unknown base folder'],
      ['fs_chmod', { path: 'x', base: 'AppData' }, 'not allowed'],
      ['open_twitch_activation', { url: 'https://www.twitch.tv/activate/x', browser: '' }, 'Invalid Twitch activation URL'],
      ['open_twitch_activation', { url: 'https://www.twitch.tv/activate', browser: 'Chrome' }, 'Unknown browser'],
    ];
    for (const [command, args, text] of refused) {
      const r = await call(host, command, args);
      expect(r.ok, command).toBe(false);
      expect(r.error, JSON.stringify(args)).toContain(text);
    }
    expect(existsSync(join(host.documents, 'notes.txt'))).toBe(false);
  });

  it('saves what the page hands to the download mechanism in the downloads folder, never over a file', async () => {
    const download = (text: string) =>
      host.evaluate(`
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob([${JSON.stringify(text)}], { type: 'video/webm' }));
        a.download = 'Wobblet 2026-12-13 21-40.webm';
        document.body.append(a);
        a.click();
        a.remove();
        return true;`);
    await download('first take');
    await download('second take');
    const first = join(host.downloads, 'Wobblet 2026-12-13 21-40.webm');
    const second = join(host.downloads, 'Wobblet 2026-12-13 21-40 (1).webm');
    const deadline = Date.now() + 20_000;
    while (!(existsSync(first) && existsSync(second) && readFileSync(second, 'utf8') === 'second take') && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 200));
    }
    expect(readFileSync(first, 'utf8')).toBe('first take');
    expect(readFileSync(second, 'utf8')).toBe('second take');
    expect(host.downloaded).toEqual([first, second]);
  });

  it('delivers presses and releases of a registered system-wide shortcut', async () => {
    await quiet.evaluate(`
      window.__shortcutEvents = [];
      window.addEventListener('wobblet-host-event', (e) => window.__shortcutEvents.push(e.detail));
    `);
    expect(await call(quiet, 'shortcut_register', { shortcuts: ['Ctrl+Alt+K', 'Ctrl+Shift+F5'] })).toEqual({ ok: true, value: null });
    expect(await call(quiet, 'shortcut_is_registered', { shortcut: 'Ctrl+Alt+K' })).toEqual({ ok: true, value: true });
    const bad = await call(quiet, 'shortcut_register', { shortcuts: ['Ctrl+Escape'] });
    expect(bad.ok).toBe(false);

    // Fired while another window has the focus: grabs are system-wide, and each event says whether
    // this window had the focus at the key.
    await x11('xdotool', 'windowactivate', '--sync', String(host.xid));
    await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+alt+k');
    await x11('xdotool', 'keydown', 'ctrl+shift+F5');
    await x11('xdotool', 'keyup', 'ctrl');  // modifiers go up first: the release still counts
    await x11('xdotool', 'keyup', 'shift+F5');
    await x11('xdotool', 'windowactivate', '--sync', String(quiet.xid));
    await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+alt+k');
    const events = await quiet.waitFor<unknown[]>(`return window.__shortcutEvents.length >= 6 && window.__shortcutEvents`, { timeoutMs: 10_000 });
    const event = (shortcut: string, state: string, focused: boolean) => ({ channel: 'shortcut', payload: { shortcut, state, focused } });
    expect(events).toEqual([
      event('Ctrl+Alt+K', 'Pressed', false),
      event('Ctrl+Alt+K', 'Released', false),
      event('Ctrl+Shift+F5', 'Pressed', false),
      event('Ctrl+Shift+F5', 'Released', false),
      event('Ctrl+Alt+K', 'Pressed', true),
      event('Ctrl+Alt+K', 'Released', true),
    ]);

    // Another program holding a combination: the other host instance asks for ours.
    const taken = await call(host, 'shortcut_register', { shortcuts: ['Ctrl+Alt+K'] });
    expect(taken.ok).toBe(false);
    expect(taken.error).toContain('already taken');
    expect(await call(host, 'shortcut_is_registered', { shortcut: 'Ctrl+Alt+K' })).toEqual({ ok: true, value: false });
    expect((await call(host, 'shortcut_register', { shortcuts: ['Ctrl+Alt+L'] })).ok).toBe(true);
    expect((await call(host, 'shortcut_unregister', { shortcuts: ['Ctrl+Alt+L'] })).ok).toBe(true);

    expect((await call(quiet, 'shortcut_unregister', { shortcuts: ['Ctrl+Alt+K'] })).ok).toBe(true);
    await x11('xdotool', 'key', 'ctrl+alt+k');
    expect((await call(quiet, 'shortcut_unregister_all')).ok).toBe(true);
    await x11('xdotool', 'key', 'ctrl+shift+F5');
    await new Promise((r) => setTimeout(r, 500));
    expect(await quiet.evaluate(`return window.__shortcutEvents.length`)).toBe(6);
  });

  it('ends cleanly when the window closes while file calls are still running, and leaves nothing half done', async () => {
    const host = await launchHost({ keepData: true });
    try {
      // Removing a large folder takes a while: with many of them asked for at once, removals are
      // running and more are waiting for a worker when the window goes.
      const trees = 24;
      const files = 1500;
      for (let t = 0; t < trees; t++) {
        await mkdir(join(host.appData, 'trees', `t${t}`), { recursive: true });
        await Promise.all(Array.from({ length: files }, (_, i) => writeFile(join(host.appData, 'trees', `t${t}`, `f${i}`), 'x')));
      }
      await x11('xdotool', 'windowactivate', '--sync', String(host.xid));
      await host.evaluate(`
        for (let t = 0; t < ${trees}; t++) {
          window.wobbletHost.invoke('fs_remove', { path: 'trees/t' + t, base: 'AppData', recursive: true }).catch(() => {});
        }
        return true;`);
      // Closed as a user closes it: the window manager's close key.
      await x11('xdotool', 'key', 'alt+F4');
      const exit = await Promise.race([host.exited, new Promise((r) => setTimeout(() => r('still running'), 20_000))]);
      expect(exit, host.output.slice(-10).join('\n')).toEqual({ code: 0, signal: null });
      // A removal that started ran to its end; one that had not started left its folder whole.
      for (const name of readdirSync(join(host.appData, 'trees'))) {
        expect(readdirSync(join(host.appData, 'trees', name)), name).toHaveLength(files);
      }
    } finally {
      await host.close();
      await rm(host.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

  it('sizes, locks, maximises and restores the window', async () => {
    const size = async () => (await call(quiet, 'window_inner_size')).value as { width: number; height: number };
    expect(await size()).toEqual({ width: 1440, height: 900 });

    expect((await call(quiet, 'window_set_size', { width: 1280, height: 780 })).ok).toBe(true);
    expect((await call(quiet, 'window_set_resizable', { resizable: false })).ok).toBe(true);
    await quiet.waitFor(`const s = await window.wobbletHost.invoke('window_inner_size'); return s.width === 1280 && s.height === 780`);
    expect(await call(quiet, 'window_is_resizable')).toEqual({ ok: true, value: false });
    expect(await quiet.evaluate(`return [window.innerWidth, window.innerHeight]`)).toEqual([1280, 780]);

    expect((await call(quiet, 'window_set_resizable', { resizable: true })).ok).toBe(true);
    expect((await call(quiet, 'window_set_size', { width: 1440, height: 900, unit: 'physical' })).ok).toBe(true);
    await quiet.waitFor(`const s = await window.wobbletHost.invoke('window_inner_size'); return s.width === 1440`);

    expect((await call(quiet, 'window_maximize')).ok).toBe(true);
    await quiet.waitFor(`return await window.wobbletHost.invoke('window_is_maximized')`, { timeoutMs: 10_000 });
    // The window manager reports the state before the new size reaches the view.
    await quiet.waitFor(`return (await window.wobbletHost.invoke('window_inner_size')).width > 1440`, { timeoutMs: 10_000 });
    expect((await call(quiet, 'window_unmaximize')).ok).toBe(true);
    await quiet.waitFor(`return !(await window.wobbletHost.invoke('window_is_maximized'))`, { timeoutMs: 10_000 });
    await quiet.waitFor(`const s = await window.wobbletHost.invoke('window_inner_size'); return s.width === 1440 && s.height === 900`);

    // Never smaller than the minimum size.
    expect((await call(quiet, 'window_set_size', { width: 640, height: 400 })).ok).toBe(true);
    await quiet.waitFor(`const s = await window.wobbletHost.invoke('window_inner_size'); return s.width < 1440`);
    expect(await size()).toEqual({ width: 1024, height: 700 });

    const bad = await call(quiet, 'window_set_size', { width: 'wide', height: 10 });
    expect(bad).toMatchObject({ ok: false });
  });
});

describe('host start and failure', () => {
  it('keeps page storage across restarts on the same data', async () => {
    const first = await launchHost({ keepData: true });
    await first.evaluate(`localStorage.setItem('wobblet.persist', 'yes')`);
    await first.close();
    const second = await launchHost({ root: first.root });
    try {
      expect(await second.evaluate(`return localStorage.getItem('wobblet.persist')`)).toBe('yes');
    } finally {
      await second.close();
    }
  });

  it('loads a test page with --url, keeps the bridge to that origin and refuses to leave it', async () => {
    const server = await startStaticServer();
    const host = await launchHost({ url: `${server.url}/index.html?test=1` });
    try {
      expect(await host.evaluate(`return location.href`)).toBe(`${server.url}/index.html?test=1`);
      expect(await call(host, 'fs_exists', { path: 'nothing', base: 'AppData' })).toEqual({ ok: true, value: false });
      await host.evaluate(`location.href = 'http://127.0.0.1:9/elsewhere'; return true`);
      await new Promise((r) => setTimeout(r, 1500));
      expect(await host.evaluate(`return location.href`)).toBe(`${server.url}/index.html?test=1`);
      expect(host.loads).toHaveLength(1);
    } finally {
      await host.close();
      await server.close();
    }
  });

  it('gives the page a camera and microphone with the mock-camera switch, without asking', async () => {
    const host = await launchHost({ mockCamera: true });
    try {
      const media = await host.evaluate<Record<string, unknown>>(`
        const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 480 }, audio: true });
        const video = document.createElement('video');
        Object.assign(video, { muted: true, autoplay: true, srcObject: stream });
        document.body.append(video);
        window.__testVideo = video;
        void video.play();
        const devices = await navigator.mediaDevices.enumerateDevices();
        return {
          video: stream.getVideoTracks().length,
          audio: stream.getAudioTracks().length,
          labelled: devices.some((d) => d.kind === 'videoinput' && d.label !== ''),
        };
      `, 60_000);
      // Frames flow: the picture gets its size and time advances.
      const width = await host.waitFor<number>(`return window.__testVideo.currentTime > 0 && window.__testVideo.videoWidth`, { timeoutMs: 60_000 });
      expect(width).toBe(640);
      expect(media).toEqual({ video: 1, audio: 1, labelled: true });
    } finally {
      await host.close();
    }
  });

  it('answers bridge calls from the page itself only, never from a frame of another origin inside it', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'wobblet-frames-'));
    // The frame is sandboxed: an opaque origin, other than the page's, reaching for the host.
    const frameScript = `
      (async () => {
        let outcome;
        try {
          const handlers = window.webkit && window.webkit.messageHandlers;
          const handler = handlers && handlers.wobblet;
          if (!handler) outcome = 'no handler';
          else outcome = 'answered ' + JSON.stringify(await handler.postMessage(JSON.stringify({
            command: 'fs_write_text_file', args: { path: 'from-frame.txt', base: 'AppData', text: 'frame' } })));
        } catch (err) {
          outcome = 'refused ' + (err && err.message);
        }
        parent.postMessage(outcome, '*');
      })();`;
    await writeFile(join(dir, 'index.html'), `<!doctype html><title>frames</title>
      <script>window.frameOutcome = new Promise((ok) => addEventListener('message', (e) => ok(String(e.data))));</script>
      <iframe sandbox="allow-scripts" srcdoc="${`<script>${frameScript}</script>`.replace(/&/g, '&amp;').replace(/"/g, '&quot;')}"></iframe>`);
    const server = await startStaticServer(dir);
    const host = await launchHost({ url: `${server.url}/index.html` });
    try {
      const outcome = await host.evaluate<string>(`return await window.frameOutcome`);
      expect(outcome).not.toMatch(/^answered/);
      expect(existsSync(join(host.appData, 'from-frame.txt'))).toBe(false);
      // The page itself is still answered.
      expect(await call(host, 'fs_write_text_file', { path: 'from-page.txt', base: 'AppData', text: 'page' })).toEqual({ ok: true, value: null });
      expect(readFileSync(join(host.appData, 'from-page.txt'), 'utf8')).toBe('page');
    } finally {
      await host.close();
      await server.close();
      await rm(dir, { recursive: true, force: true });
    }
  });

  it('ends with "error while running Wobblet" and a non-zero code when the shell cannot start', async () => {
    const child = spawn(join(__dirname, '../../build/wobblet'), [], { env: { ...process.env, DISPLAY: ':4321', WAYLAND_DISPLAY: '' } });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const code = await new Promise<number | null>((ok) => child.on('exit', (c) => ok(c)));
    expect(code).not.toBe(0);
    expect(stderr).toContain('error while running Wobblet');
  });
});

describe('hotkeys where system-wide shortcuts are unavailable', () => {
  // Under X11 the host grabs shortcuts system-wide; a Wayland session (a headless compositor
  // here) refuses them, so the page must match its hotkeys inside the window instead.
  it.each([
    ['an X11 display', false],
    ['a Wayland display', true],
  ])('on %s the page knows what the host offers and matches keys in the window only without it', async (_name, wayland) => {
    const display = wayland ? await startWayland() : undefined;
    const host = await launchHost({ env: display?.env });
    try {
      await host.waitFor(`return !!window.__wobblet?.controller`);
      const seen = await host.evaluate<{ global: unknown; matched: string[] }>(`
        const matched = [];
        window.__wobblet.controller.hotkeyMatcher = (e) => (matched.push(e.code), true);
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true }));
        return { global: window.wobbletHost.globalShortcuts, matched };`);
      expect(seen).toEqual({ global: !wayland, matched: wayland ? ['KeyK'] : [] });
      const registered = await call(host, 'shortcut_register', { shortcuts: ['Ctrl+Alt+F9'] });
      expect(registered.ok).toBe(!wayland);
      if (wayland) expect(registered.error).toContain('unavailable under Wayland');
      else await call(host, 'shortcut_unregister_all');
    } finally {
      await host.close();
      await display?.close();
    }
  });
});
