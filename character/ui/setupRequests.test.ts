import { describe, expect, it } from 'vitest';
import { closeCharacterSetup, currentSetupRequest, openCharacterSetup, subscribeSetupRequests } from './setupRequests';

describe('setup dialog requests', () => {
  it('a late close of an older dialog leaves the newer one open; its own close closes it once', () => {
    let notified = 0;
    const unsubscribe = subscribeSetupRequests(() => notified++);
    openCharacterSetup();
    const older = currentSetupRequest()!;
    expect(closeCharacterSetup(older.id)).toBe(true);
    openCharacterSetup();
    const newer = currentSetupRequest()!;
    expect(newer.id).not.toBe(older.id);
    notified = 0;
    expect(closeCharacterSetup(older.id)).toBe(false);
    expect(currentSetupRequest()).toBe(newer);
    expect(notified).toBe(0);
    expect(closeCharacterSetup(newer.id)).toBe(true);
    expect(closeCharacterSetup(newer.id)).toBe(false);
    expect(currentSetupRequest()).toBeNull();
    expect(notified).toBe(1);
    unsubscribe();
  });
});
