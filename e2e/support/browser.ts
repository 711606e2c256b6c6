// Debian's Chromium driven by playwright-core: headless, software WebGL, no network chatter.
import { chromium, type Browser, type LaunchOptions } from 'playwright-core';

export const CHROMIUM = process.env.WOBBLET_CHROMIUM ?? '/usr/bin/chromium';

export interface LaunchExtras {
  /** A y4m file delivered as the camera through getUserMedia. */
  fakeVideo?: string;
  args?: string[];
}

export async function launchChromium(extras: LaunchExtras = {}, options: LaunchOptions = {}): Promise<Browser> {
  const args = [
    '--no-sandbox',
    '--disable-gpu',
    '--enable-unsafe-swiftshader',
    '--use-angle=swiftshader',
    '--ignore-gpu-blocklist',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
    ...(extras.fakeVideo
      ? ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${extras.fakeVideo}`]
      : []),
    ...(extras.args ?? []),
  ];
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args, ...options });
}
