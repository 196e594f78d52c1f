import type { Battery, Placement } from "../types";
import { placementText } from "./labels";

export type BatteryPart = {
  key: "left" | "right" | "case";
  label: "Left" | "Right" | "Case";
  level: number | null;
  charging: boolean;
  placement: Placement | null;
  /** A case level the earbuds reported earlier, not a current one. */
  lastReported: boolean;
};

export function batteryParts(battery: Battery | null, showCase: boolean): BatteryPart[] {
  const part = (key: BatteryPart["key"], label: BatteryPart["label"]): BatteryPart => {
    const level = battery?.[key] ?? null;
    return {
      key,
      label,
      level,
      charging: battery?.charging?.[key] ?? false,
      placement: key === "left" ? (battery?.placementLeft ?? null) : key === "right" ? (battery?.placementRight ?? null) : null,
      lastReported: key === "case" && level !== null && battery?.caseIsCurrent !== true,
    };
  };
  const parts = [part("left", "Left"), part("right", "Right")];
  if (showCase) parts.push(part("case", "Case"));
  return parts;
}

export const LOW_LEVEL = 15;
export const MEDIUM_LEVEL = 30;

/** Low: red; never for a charging part or a level that is only last reported. */
export function isLow(part: BatteryPart): boolean {
  return part.level !== null && part.level <= LOW_LEVEL && !part.charging && !part.lastReported;
}

export function ringTone(part: BatteryPart): "muted" | "low" | "medium" | "normal" {
  if (part.lastReported || part.level === null) return "muted";
  if (part.charging) return "normal";
  if (part.level <= LOW_LEVEL) return "low";
  if (part.level <= MEDIUM_LEVEL) return "medium";
  return "normal";
}

export function meterText(part: BatteryPart): string {
  if (part.level === null) return "Unavailable";
  if (part.lastReported) return `${part.level}%, last reported; current charge unavailable`;
  return `${part.level}%`;
}

function lastReportedTooltip(part: BatteryPart): string {
  return (
    `Last reported case charge: ${part.level}%. A current percentage is unavailable.` +
    (part.charging ? " Charging is reported." : "")
  );
}

export function fullTooltip(part: BatteryPart): string | undefined {
  if (part.lastReported) return lastReportedTooltip(part);
  if (part.key !== "case") return undefined;
  if (part.level === null) return "Case battery is not currently reported by the earbuds.";
  return (
    `Case charge reported by the earbuds: ${part.level}%. ` +
    (part.charging ? "Charging." : "Percentage alone does not confirm that charging has finished.")
  );
}

export function compactNote(part: BatteryPart): string {
  if (part.charging) return "Charging";
  if (part.lastReported) return "Last reported";
  return placementText(part.placement);
}

export function compactTooltip(part: BatteryPart): string {
  if (part.lastReported) return lastReportedTooltip(part);
  if (part.level === null) return `${part.label} battery is not currently reported by the earbuds.`;
  return `${part.label}: ${part.level}%. ` + (part.charging ? "Charging." : compactNote(part));
}
