// Media helpers for the recording tests: a fake microphone on a private PulseAudio server that
// plays a sine, and ffprobe / ffmpeg readings of the files the studio wrote.
import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);

export interface FakeMicrophone {
  /** Environment that points a program at this sound server. */
  readonly env: Record<string, string>;
  close(): Promise<void>;
}

/**
 * A PulseAudio server of its own with a null sink, its monitor remapped as the source "Test
 * microphone", and a sine played into the sink for as long as it runs.
 */
export async function startFakeMicrophone(): Promise<FakeMicrophone> {
  const dir = await mkdtemp(join(tmpdir(), 'wobblet-pulse-'));
  const socket = join(dir, 'native');
  const env = { PULSE_SERVER: `unix:${socket}`, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: dir };
  const server = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`, '-L', 'module-null-sink sink_name=wobblet_sink'],
    { stdio: 'ignore', env: { ...process.env, ...env } },
  );
  const deadline = Date.now() + 15_000;
  while (!existsSync(socket)) {
    if (server.exitCode !== null || Date.now() > deadline) throw new Error('pulseaudio did not start');
    await new Promise((r) => setTimeout(r, 100));
  }
  const pactl = (...args: string[]) => execFileP('pactl', args, { env: { ...process.env, ...env } });
  await pactl('load-module', 'module-remap-source', 'master=wobblet_sink.monitor', 'source_name=wobblet_mic', `source_properties="device.description='Test microphone'"`);
  const wav = join(dir, 'sine.wav');
  await execFileP('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:beep_factor=4:duration=60', '-ac', '1', wav]);
  let player: ChildProcess | null = null;
  let playing = true;
  const play = () => {
    if (!playing) return;
    player = spawn('paplay', ['--device=wobblet_sink', wav], { stdio: 'ignore', env: { ...process.env, ...env } });
    player.on('exit', play);
  };
  play();
  return {
    env,
    async close() {
      playing = false;
      player?.kill('SIGTERM');
      if (server.exitCode === null) {
        server.kill('SIGTERM');
        await new Promise((r) => server.on('exit', r));
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}

export interface Probe {
  duration: number;
  streams: { codec_type: string; codec_name: string; width?: number; height?: number; nb_read_frames?: string }[];
}

export async function probe(file: string): Promise<Probe> {
  const { stdout } = await execFileP('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'format=duration:stream=codec_type,codec_name,width,height,nb_read_frames', '-of', 'json', file]);
  const data = JSON.parse(stdout) as { format: { duration: string }; streams: Probe['streams'] };
  return { duration: Number(data.format.duration), streams: data.streams };
}

/** Mean volume of the audio in dB. */
export async function meanVolume(file: string): Promise<number> {
  const { stderr } = await execFileP('ffmpeg', ['-v', 'info', '-nostats', '-i', file, '-map', '0:a', '-af', 'volumedetect', '-f', 'null', '-']);
  const match = /mean_volume: (-?[\d.]+) dB/.exec(stderr);
  return match ? Number(match[1]) : -Infinity;
}

/** One decoded frame at `seconds` as RGB bytes (BT.709 limited range read as such). */
export async function frameAt(file: string, seconds: number, width: number, height: number): Promise<(x: number, y: number) => [number, number, number]> {
  const { stdout } = await execFileP(
    'ffmpeg',
    ['-v', 'error', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', 'scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24', '-f', 'rawvideo', '-'],
    { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 },
  );
  const bytes = stdout as unknown as Buffer;
  if (bytes.length !== width * height * 3) throw new Error(`frame of ${bytes.length} bytes, expected ${width}×${height}`);
  return (x, y) => {
    const i = (Math.round(y) * width + Math.round(x)) * 3;
    return [bytes[i], bytes[i + 1], bytes[i + 2]];
  };
}
