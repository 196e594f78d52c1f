import { Gauge, Ear, Hand, Link, Workflow, Settings, Info, type LucideIcon } from "lucide-react";
import type { PageId } from "../types";

export const PAGES: { id: PageId; label: string; icon: LucideIcon }[] = [
  { id: "dashboard", label: "Dashboard", icon: Gauge },
  { id: "sound", label: "Sound", icon: Ear },
  { id: "controls", label: "Controls", icon: Hand },
  { id: "connections", label: "Connections", icon: Link },
  { id: "automation", label: "Automation", icon: Workflow },
  { id: "settings", label: "Settings", icon: Settings },
  { id: "about", label: "About", icon: Info },
];

export function isPageId(value: unknown): value is PageId {
  return PAGES.some((page) => page.id === value);
}
