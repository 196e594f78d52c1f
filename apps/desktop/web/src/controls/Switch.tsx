export function Switch({
  checked,
  pending = false,
  disabled = false,
  label,
  onChange,
}: {
  checked: boolean | null;
  pending?: boolean;
  disabled?: boolean;
  label: string;
  onChange: (value: boolean) => void;
}) {
  // Unknown is shown off and cannot be changed.
  const unknown = checked === null;
  return (
    <button
      type="button"
      role="switch"
      className={`switch${checked === true ? " is-on" : ""}${pending ? " is-pending" : ""}`}
      aria-checked={unknown ? "mixed" : checked}
      aria-label={label}
      aria-busy={pending || undefined}
      disabled={disabled || unknown}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-knob" />
    </button>
  );
}
