import { useCallback } from "react";
import { useServices } from "../app/context";
import { useAction } from "../app/useAction";
import type { AppSettings } from "../types";

type Nested = "notifications" | "audio" | "automation" | "shortcuts" | "routingMemory";

/** One change of the settings form: top-level values, or some fields of one nested record. */
export type SettingsChange = Partial<Omit<AppSettings, Nested>> & {
  [K in Nested]?: Partial<AppSettings[K]>;
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * The whole settings object as received, with the change applied. Everything
 * else, down to keys this page does not know, goes back as it came, so the
 * service never sees a value the page did not mean to change.
 */
export function changedSettings(settings: AppSettings, change: SettingsChange): AppSettings {
  const next: Record<string, unknown> = { ...settings };
  for (const [key, value] of Object.entries(change)) {
    if (value === undefined) continue;
    const current = next[key];
    next[key] = isRecord(value) && isRecord(current) ? { ...current, ...value } : value;
  }
  return next as AppSettings;
}

export const SETTINGS_KEY = "settings";

/**
 * Sends "update_settings" with the stored settings and one change, under the
 * busy key "settings". The page then shows what the settingsChanged event
 * brings; the reply is not used.
 */
export function useSettingsChange() {
  const { store, commands } = useServices();
  const { run, running } = useAction();
  const change = useCallback(
    (patch: SettingsChange) => {
      const settings = store.get().snapshot?.settings;
      if (!settings) return;
      void run(SETTINGS_KEY, () => commands.updateSettings(changedSettings(settings, patch)));
    },
    [store, commands, run],
  );
  return { change, saving: running === SETTINGS_KEY };
}
