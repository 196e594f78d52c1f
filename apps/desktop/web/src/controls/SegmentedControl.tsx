import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { Spinner } from "./Spinner";

export type SegmentOption<T extends string> = { value: T; label: string; title?: string; icon?: ReactNode };

/** A radio group of options on a track; arrows move the focus, a click chooses. */
export function SegmentedControl<T extends string>({
  label,
  options,
  value,
  pending,
  disabled = false,
  busy,
  onChange,
  wrap = false,
  tiles = false,
}: {
  label: string;
  options: SegmentOption<T>[];
  value: T | null;
  pending?: T | null;
  disabled?: boolean;
  busy?: boolean;
  onChange: (value: T) => void;
  wrap?: boolean;
  tiles?: boolean;
}) {
  const isBusy = busy ?? (pending !== undefined && pending !== null);
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const focusable = options.findIndex((o) => o.value === value);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const step = event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : event.key === "ArrowLeft" || event.key === "ArrowUp" ? -1 : 0;
    if (step === 0) return;
    event.preventDefault();
    const next = (index + step + options.length) % options.length;
    refs.current[next]?.focus();
  };

  const classes = ["segmented", wrap ? "is-wrap" : "", tiles ? "is-tiles" : "", disabled && !isBusy ? "is-dimmed" : ""];
  return (
    <div
      role="radiogroup"
      aria-label={label}
      aria-busy={isBusy || undefined}
      aria-disabled={disabled || undefined}
      className={classes.filter(Boolean).join(" ")}
      style={wrap ? undefined : { gridTemplateColumns: `repeat(${options.length}, minmax(0, 1fr))` }}
    >
      {options.map((option, index) => {
        const checked = option.value === value;
        const optionBusy = pending === option.value && !checked;
        const spinnerSize = tiles ? 15 : 11;
        return (
          <button
            key={option.value}
            ref={(el) => {
              refs.current[index] = el;
            }}
            type="button"
            role="radio"
            aria-checked={checked}
            aria-busy={optionBusy || undefined}
            title={option.title}
            tabIndex={index === (focusable === -1 ? 0 : focusable) ? 0 : -1}
            disabled={disabled}
            className={`segment${checked ? " is-checked" : ""}${optionBusy ? " is-busy" : ""}`}
            onClick={() => {
              if (!checked) onChange(option.value);
            }}
            onKeyDown={(event) => onKeyDown(event, index)}
          >
            {option.icon !== undefined && (
              <span className="segment-icon">{optionBusy ? <Spinner size={spinnerSize} /> : option.icon}</span>
            )}
            <span className="segment-label">{option.label}</span>
            {option.icon === undefined && optionBusy && (
              <span className="segment-corner-busy">
                <Spinner size={8} />
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}
