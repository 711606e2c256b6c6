// Hotkey texts: made from a key event (modifiers in the order Ctrl, Alt, Shift, Super, then the
// key name, joined by "+"), shown with "Ctrl" and "Win", and handed unchanged to the host's
// global-shortcut service.

export interface HotkeyKeyEvent {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_CODES = new Set(['AltLeft', 'AltRight', 'ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'MetaLeft', 'MetaRight']);

const NAMED_CODES = new Set([
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Space', 'Enter', 'Tab', 'Backquote', 'Minus', 'Equal',
  'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon', 'Quote', 'Comma', 'Period', 'Slash',
]);

/** The key name of a physical key code, or null when the key makes no hotkey. */
export function keyNameOf(code: string, key: string): string | null {
  if (MODIFIER_CODES.has(code)) return null;
  let m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code) || /^Numpad[0-9]$/.test(code) || NAMED_CODES.has(code)) return code;
  const typed = (key ?? '').toUpperCase();
  return /^[A-Z0-9]$/.test(typed) ? typed : null;
}

/** The hotkey text of a key event, or null (a modifier alone, an unsupported key). */
export function hotkeyFromEvent(e: HotkeyKeyEvent): string | null {
  const name = keyNameOf(e.code, e.key);
  if (!name) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Super');
  parts.push(name);
  return parts.join('+');
}

/** A hotkey as shown: "Control" in any case reads "Ctrl", "Super" reads "Win". */
export function displayHotkey(text: string): string {
  return text.replace(/control/gi, 'Ctrl').replace(/Super/g, 'Win');
}
