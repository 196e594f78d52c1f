import { useState, type KeyboardEvent } from "react";
import { acceleratorFromPress, displayAccelerator } from "./shortcuts";

export function ShortcutRecorder({
  label,
  value,
  onChange,
  platformText = navigator.platform,
}: {
  label: string;
  value: string | null;
  onChange: (accelerator: string | null) => void;
  platformText?: string;
}) {
  const [recording, setRecording] = useState(false);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    // Not recording: Enter and Space start it as a click does.
    if (!recording) return;
    event.preventDefault();
    if (event.key === "Escape") {
      setRecording(false);
      return;
    }
    if (event.key === "Backspace" || event.key === "Delete") {
      setRecording(false);
      onChange(null);
      return;
    }
    const accelerator = acceleratorFromPress(event);
    if (accelerator === null) return;
    setRecording(false);
    onChange(accelerator);
  };

  return (
    <div className="shortcut">
      <button
        type="button"
        className={`shortcut-button${recording ? " is-recording" : ""}`}
        aria-label={`${label} shortcut`}
        aria-pressed={recording}
        onClick={() => setRecording((on) => !on)}
        onBlur={() => setRecording(false)}
        onKeyDown={onKeyDown}
      >
        {recording ? "Press keys…" : value ? displayAccelerator(value, platformText) : "Not set"}
      </button>
      {value && !recording && (
        <button type="button" className="text-button shortcut-clear" onClick={() => onChange(null)}>
          Clear
        </button>
      )}
    </div>
  );
}
