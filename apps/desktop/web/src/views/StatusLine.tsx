import { statusLine } from "../derive";
import type { Snapshot } from "../types";
import { usePulse } from "./usePulse";

export function StatusLine({ snapshot, className }: { snapshot: Snapshot; className?: string }) {
  const status = statusLine(snapshot);
  const faint = usePulse(status.tone === "busy");
  return (
    <div
      className={`status-line${className ? ` ${className}` : ""}`}
      data-tone={status.tone}
      title={status.detail ?? status.label}
      aria-live="polite"
    >
      <span className="status-dot" data-pulse={faint ? "faint" : undefined} aria-hidden />
      <span className="status-label">{status.label}</span>
    </div>
  );
}
