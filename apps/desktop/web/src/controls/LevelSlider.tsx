import { useRef, useState } from "react";

/**
 * A slider over whole levels that sends only when the user lets go: on the
 * pointer's or a key's release, or when it loses the focus. A drag that ends
 * where the reported value is sends nothing.
 */
export function LevelSlider({
  label,
  min,
  max,
  value,
  pending,
  disabled = false,
  text,
  onCommit,
}: {
  label: string;
  min: number;
  max: number;
  value: number | null;
  pending?: number | null;
  disabled?: boolean;
  text: (value: number) => string;
  onCommit: (value: number) => void;
}) {
  // The drag value lives in a ref as well: the release can come before React renders the last move.
  const [drag, setDrag] = useState<number | null>(null);
  const dragRef = useRef<number | null>(null);
  const hasPending = pending !== undefined && pending !== null;
  const shown = drag ?? (hasPending ? pending : null) ?? value ?? min;
  const off = disabled || value === null;

  const commit = () => {
    const dragged = dragRef.current;
    dragRef.current = null;
    setDrag(null);
    if (dragged !== null && dragged !== value) onCommit(dragged);
  };

  return (
    <div className={`level-slider${off ? " is-disabled" : ""}`}>
      <input
        type="range"
        className="level-slider-input"
        aria-label={label}
        aria-valuetext={off ? "Unknown" : text(shown)}
        min={min}
        max={max}
        step={1}
        value={shown}
        disabled={off}
        onChange={(event) => {
          const next = Number(event.target.value);
          dragRef.current = next;
          setDrag(next);
        }}
        onPointerUp={commit}
        onKeyUp={commit}
        onBlur={commit}
      />
      <span className={`level-slider-value${hasPending ? " is-pending" : ""}`}>{value === null ? "—" : text(shown)}</span>
    </div>
  );
}
