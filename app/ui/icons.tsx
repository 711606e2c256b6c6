// Panel and toolbar icons: 24-unit line drawings.
import type { ReactElement } from 'react';

const PATHS: Record<string, ReactElement> = {
  character: (
    <>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 21c1.2-4.2 4.2-6.5 8-6.5s6.8 2.3 8 6.5" />
    </>
  ),
  rig: (
    <>
      <circle cx="12" cy="5" r="2" />
      <circle cx="12" cy="13" r="2" />
      <path d="M12 7v4M12 15v6M7 21l5-6 5 6M6 10h12" />
    </>
  ),
  accessories: <path d="M3 16c3-1 6-1.5 9-1.5s6 .5 9 1.5M7 15l1.5-7h7L17 15M9.5 8c.5-1.5 1.5-2.5 2.5-2.5S14 6.5 14.5 8" />,
  hair: <path d="M5 18c-1-6 1.5-12 7-12s8 6 7 12M8 9c1 3 3 4.5 6 5M11 7c.5 3 2 5 5 6.5" />,
  face: (
    <>
      <circle cx="12" cy="12" r="9" />
      <circle cx="9" cy="10" r="1.1" />
      <circle cx="15" cy="10" r="1.1" />
      <path d="M8.5 14.5c1 1.4 2.1 2 3.5 2s2.5-.6 3.5-2" />
    </>
  ),
  transform: <path d="M12 3v18M3 12h18M12 3l-2.5 2.5M12 3l2.5 2.5M21 12l-2.5-2.5M21 12l-2.5 2.5M12 21l-2.5-2.5M12 21l2.5-2.5M3 12l2.5-2.5M3 12l2.5 2.5" />,
  lighting: (
    <>
      <path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z" />
    </>
  ),
  edge: <path d="M4 12c2.5-4 5.2-6 8-6s5.5 2 8 6c-2.5 4-5.2 6-8 6s-5.5-2-8-6z" strokeDasharray="2.5 2" />,
  camera: (
    <>
      <rect x="3" y="7" width="13" height="10" rx="2" />
      <path d="M16 10.5l5-3v9l-5-3" />
    </>
  ),
  library: <path d="M4 4h4v16H4zM10 4h4v16h-4zM16.5 5.2l3.8-1 3.2 15.4-3.8 1z" />,
  background: (
    <>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M3 16l5-5 4 4 3-3 6 6" />
      <circle cx="16" cy="9" r="1.5" />
    </>
  ),
  cover: (
    <>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M3 14h18M7 14v6M17 14v6" />
    </>
  ),
  close: <path d="M6 6l12 12M18 6L6 18" />,
  record: <circle cx="12" cy="12" r="6" fill="currentColor" />,
};

export function Icon({ name, className }: { name: string; className?: string }) {
  return (
    <svg
      className={className ?? 'icon'}
      viewBox="0 0 24 24"
      width="18"
      height="18"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {PATHS[name] ?? <circle cx="12" cy="12" r="8" />}
    </svg>
  );
}
