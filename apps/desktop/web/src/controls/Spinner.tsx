/** A quarter arc turning once a second over a faint full ring. */
export function Spinner({ size = 14, label }: { size?: number; label?: string }) {
  const a11y = label ? { role: "img", "aria-label": label } : { "aria-hidden": true };
  return (
    <svg className="spinner" width={size} height={size} viewBox="0 0 16 16" fill="none" {...a11y}>
      <circle cx="8" cy="8" r="6.25" stroke="currentColor" strokeWidth="1.75" opacity="0.2" />
      <path
        className="spinner-arc"
        d="M8 1.75A6.25 6.25 0 0 1 14.25 8"
        stroke="currentColor"
        strokeWidth="1.75"
        strokeLinecap="round"
        opacity="0.8"
      />
    </svg>
  );
}
