import { memo, type ComponentType } from "react";
import type { Snapshot } from "../types";

/**
 * Whether two snapshots differ in the earbuds' battery at most. Parts an event
 * did not change keep their identity in the store, so identity decides.
 */
export function sameButBattery(a: Snapshot | null, b: Snapshot | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  for (const key of Object.keys(a) as (keyof Snapshot)[]) {
    if (key !== "device" && a[key] !== b[key]) return false;
  }
  if (a.device === b.device) return true;
  if (!a.device || !b.device) return false;
  for (const key of Object.keys(a.device) as (keyof NonNullable<Snapshot["device"]>)[]) {
    if (key !== "battery" && a.device[key] !== b.device[key]) return false;
  }
  return true;
}

/**
 * The view, rendered again only when its props change other than in the
 * snapshot's battery, which the earbuds report more often than anything else.
 * Only for views that show nothing of the battery.
 */
export function renderedPastBattery<P extends { snapshot: Snapshot | null }>(View: ComponentType<P>) {
  return memo(View, (a, b) =>
    Object.keys(b).every((key) =>
      key === "snapshot" ? sameButBattery(a.snapshot, b.snapshot) : Object.is(a[key as keyof P], b[key as keyof P]),
    ) && Object.keys(a).length === Object.keys(b).length,
  );
}
