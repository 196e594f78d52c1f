import { useEffect, useRef, useState } from "react";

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

  // The release may come after a render, or off the slider: read the props through refs.
  const latest = useRef({ value, onCommit });
  latest.current = { value, onCommit };
  const commit = useRef(() => {
    const dragged = dragRef.current;
    dragRef.current = null;
    setDrag(null);
    if (dragged !== null && dragged !== latest.current.value) latest.current.onCommit(dragged);
  }).current;

  // A pointer let go outside the slider still ends the drag.
  const [pressed, setPressed] = useState(false);
  useEffect(() => {
    if (!pressed) return;
    const release = () => {
      setPressed(false);
      commit();
    };
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    return () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
    };
  }, [pressed, commit]);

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
        onPointerDown={() => setPressed(true)}
        onPointerUp={commit}
        onKeyUp={commit}
        onBlur={commit}
      />
      <span className={`level-slider-value${hasPending ? " is-pending" : ""}`}>{value === null ? "—" : text(shown)}</span>
    </div>
  );
}
