import { describe, expect, it } from 'vitest';
import { formatElapsed, pickMimeType, presetFigures, recordingFileName, withExtension } from './presets';

describe('recording names, times and figures', () => {
  it('names files by the local date and time, zero-padded', () => {
    expect(recordingFileName('mp4', new Date(2026, 11, 13, 9, 15))).toBe('Wobblet-2026-12-13-0915.mp4');
    expect(recordingFileName('webm', new Date(2027, 0, 2, 23, 5))).toBe('Wobblet-2027-01-02-2305.webm');
    expect([withExtension('My take', 'mp4'), withExtension('My take.MP4', 'mp4'), withExtension('a.mp4', 'webm')]).toEqual([
      'My take.mp4',
      'My take.MP4',
      'a.mp4.webm',
    ]);
  });

  it('shows elapsed whole seconds within 0 … 5 minutes', () => {
    expect([0, 9.99, 61, 299.9, 300, 301, -4, Number.NaN].map(formatElapsed)).toEqual(['00:00', '00:09', '01:01', '04:59', '05:00', '05:00', '00:00', '00:00']);
  });

  it('gives the bit rate and megabytes a minute of the information line', () => {
    expect(presetFigures('landscape-1080')).toEqual({ mbps: '8.0', mbPerMinute: '60.0' });
    expect(presetFigures('landscape-320')).toEqual({ mbps: '1.2', mbPerMinute: '9.0' });
  });

  it('takes the first media type the recorder supports, bare "video/mp4" included', () => {
    expect(pickMimeType('mp4', (t) => t === 'video/mp4')).toBe('video/mp4');
    expect(pickMimeType('mp4', (t) => t.includes('avc1.4D401F') || t === 'video/mp4')).toBe('video/mp4;codecs=avc1.4D401F,mp4a.40.2');
    expect(pickMimeType('webm', (t) => t.startsWith('video/webm'))).toBe('video/webm;codecs=vp9,opus');
    expect(pickMimeType('webm', () => false)).toBeNull();
    expect(pickMimeType('webm')).toBeNull(); // no media recorder in Node
  });
});
