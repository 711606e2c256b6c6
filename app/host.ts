/** Page side of the host bridge. Replaced by the full client. */
export function detectHost(): boolean {
  return typeof window !== 'undefined' && 'wobbletHost' in window;
}
