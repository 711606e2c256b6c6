import type { MouseEvent } from 'react';

/** The studio's on/off switch: a button with the switch role and a sliding knob. */
export function Switch(props: {
  checked: boolean;
  label: string;
  small?: boolean;
  onToggle: (event: MouseEvent<HTMLButtonElement>) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      className={props.small ? 'switch small' : 'switch'}
      aria-checked={props.checked}
      aria-label={props.label}
      onClick={props.onToggle}
    >
      <span className="switch-knob" />
    </button>
  );
}
