import { Ear, RectangleEllipsis, Zap } from "lucide-react";
import type { Battery } from "../types";
import {
  batteryParts,
  compactNote,
  compactTooltip,
  fullTooltip,
  isLow,
  meterText,
  ringTone,
  type BatteryPart,
} from "./battery";
import { placementText } from "./labels";

export function BatteryView({
  battery,
  showCase,
  compact = false,
}: {
  battery: Battery | null;
  showCase: boolean;
  compact?: boolean;
}) {
  const parts = batteryParts(battery, showCase);
  return (
    <div
      className={compact ? "battery-compact" : "battery"}
      style={{ gridTemplateColumns: `repeat(${parts.length}, minmax(0, 1fr))` }}
    >
      {parts.map((part) => (compact ? <CompactPart key={part.key} part={part} /> : <FullPart key={part.key} part={part} />))}
    </div>
  );
}

function meterProps(part: BatteryPart) {
  return {
    role: "meter",
    "aria-label": `${part.label} battery`,
    "aria-valuemin": 0,
    "aria-valuemax": 100,
    "aria-valuenow": part.level ?? undefined,
    "aria-valuetext": meterText(part),
  } as const;
}

function FullPart({ part }: { part: BatteryPart }) {
  const low = isLow(part);
  return (
    <div className="battery-part" title={fullTooltip(part)}>
      <div className="battery-part-top">
        <span className="battery-part-label">{part.label}</span>
        {part.lastReported && <span className="battery-last">· last</span>}
        {part.charging && (
          <span className="battery-charging" title="Charging">
            <Zap size={11} aria-hidden />
            <span className="visually-hidden">Charging</span>
          </span>
        )}
      </div>
      {part.level === null ? (
        <div className="battery-value is-unavailable">Unavailable</div>
      ) : (
        <div className={`battery-value${low ? " is-low" : ""}${part.lastReported ? " is-last" : ""}`}>{part.level}%</div>
      )}
      <div className="battery-bar" {...meterProps(part)}>
        <div className={`battery-bar-fill${low ? " is-low" : ""}`} style={{ width: `${part.level ?? 0}%` }} />
      </div>
      <div className="battery-note">{part.lastReported ? "Last reported" : placementText(part.placement)}</div>
    </div>
  );
}

const RING_RADIUS = 24;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

function CompactPart({ part }: { part: BatteryPart }) {
  const tone = ringTone(part);
  const glyph =
    part.key === "case" ? (
      <RectangleEllipsis size={11} aria-hidden />
    ) : (
      <Ear size={11} aria-hidden className={part.key === "right" ? "is-mirrored" : undefined} />
    );
  return (
    <div className="battery-cell" title={compactTooltip(part)} {...meterProps(part)}>
      <div className="battery-ring" data-tone={tone}>
        <svg width="52" height="52" viewBox="0 0 56 56" aria-hidden>
          <circle
            className="battery-ring-track"
            cx="28"
            cy="28"
            r={RING_RADIUS}
            strokeDasharray={part.level === null ? "2 4" : undefined}
          />
          {part.level !== null && (
            <circle
              className="battery-ring-arc"
              cx="28"
              cy="28"
              r={RING_RADIUS}
              strokeDasharray={`${(RING_LENGTH * Math.min(100, Math.max(0, part.level))) / 100} ${RING_LENGTH}`}
            />
          )}
        </svg>
        {part.level === null ? (
          <span className="battery-ring-value" aria-label="Unavailable">
            —
          </span>
        ) : (
          <span className={`battery-ring-value${tone === "low" ? " is-low" : ""}`}>{part.level}%</span>
        )}
        {part.charging && (
          <span className="battery-ring-charging">
            <Zap size={12} aria-hidden />
          </span>
        )}
      </div>
      <div className="battery-cell-label">
        {glyph}
        <span>{part.label}</span>
        {part.lastReported && <span className="battery-last">· last</span>}
      </div>
      <div className="battery-cell-note">{compactNote(part)}</div>
    </div>
  );
}
