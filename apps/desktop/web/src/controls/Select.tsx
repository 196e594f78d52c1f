import { useLayoutEffect, useRef } from "react";

export function Select({
  label,
  value,
  options,
  disabled = false,
  onChange,
  className,
  busy,
}: {
  label: string;
  value: string | null;
  options: { value: string; label: string }[];
  disabled?: boolean;
  onChange: (value: string) => void;
  className?: string;
  busy?: boolean;
}) {
  const ref = useRef<HTMLSelectElement>(null);
  const unknown = value === null;
  const known = unknown || options.some((o) => o.value === value);
  // A value that is none of the options selects none, rather than the first.
  useLayoutEffect(() => {
    if (!known && ref.current) ref.current.selectedIndex = -1;
  });
  return (
    <select
      ref={ref}
      className={`select${className ? ` ${className}` : ""}`}
      aria-label={label}
      aria-busy={busy || undefined}
      value={value ?? ""}
      disabled={disabled || unknown}
      onChange={(event) => onChange(event.target.value)}
    >
      {unknown && <option value="">Unknown</option>}
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
