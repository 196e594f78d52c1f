import type { ComponentType } from "react";
import { renderedPastBattery } from "../app/pastBattery";
import { About } from "../pages/About";
import { Automation } from "../pages/Automation";
import { Connections } from "../pages/Connections";
import { Controls } from "../pages/Controls";
import { Dashboard } from "../pages/Dashboard";
import { Settings } from "../pages/Settings";
import { Sound } from "../pages/Sound";
import type { PageId, Snapshot } from "../types";

/**
 * The view of each page, given the stored snapshot. Each page is mounted
 * afresh when it becomes current, so its runners and open details start anew.
 * The pages that show no battery pass over a battery report.
 */
export const PAGE_VIEWS: Record<PageId, ComponentType<{ snapshot: Snapshot }>> = {
  dashboard: Dashboard,
  sound: renderedPastBattery(Sound),
  controls: renderedPastBattery(Controls),
  connections: renderedPastBattery(Connections),
  automation: renderedPastBattery(Automation),
  settings: renderedPastBattery(Settings),
  about: renderedPastBattery(About),
};
