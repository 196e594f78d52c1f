import { statusLine } from "../derive";
import type { Snapshot } from "../types";

export function StatusLine({ snapshot, className }: { snapshot: Snapshot; className?: string }) {
  const status = statusLine(snapshot);
  return (
    <div
      className={`status-line${className ? ` ${className}` : ""}`}
      data-tone={status.tone}
      title={status.detail ?? status.label}
      aria-live="polite"
    >
      <span className="status-dot" aria-hidden />
      <span className="status-label">{status.label}</span>
    </div>
  );
}
