import type { Bridge } from "./bridge/bridge";
import type { AppSettings, HandoffOutcome, PageId, Setting, Snapshot, SystemPane } from "./types";

/** The fifteen commands of the program, one wrapper each. */
export function createCommands(bridge: Bridge) {
  const call = <T>(command: string, args: Record<string, unknown> = {}) =>
    bridge.invoke(command, args) as Promise<T>;
  return {
    snapshot: () => call<Snapshot | null>("get_snapshot"),
    refresh: () => call<unknown>("refresh_devices"),
    selectDevice: (id: string) => call<unknown>("select_device", { id }),
    connect: () => call<HandoffOutcome>("connect_to_computer"),
    release: () => call<HandoffOutcome>("release_to_phone"),
    openControl: () => call<unknown>("open_control"),
    closeControl: () => call<unknown>("close_control"),
    setSetting: (setting: Setting) => call<unknown>("set_setting", { setting }),
    updateSettings: (settings: AppSettings) => call<unknown>("update_settings", { settings }),
    exportDiagnostics: () => call<string>("export_diagnostics"),
    saveDiagnostics: () => call<string>("save_diagnostics"),
    openSystemSettings: (pane: SystemPane) => call<unknown>("open_system_settings", { pane }),
    quit: () => call<unknown>("quit_app"),
    showMainWindow: (page?: PageId | null) => call<unknown>("show_main_window", { page: page ?? null }),
    hideQuickPanel: () => call<unknown>("hide_quick_panel"),
  };
}

export type Commands = ReturnType<typeof createCommands>;

/** Window commands are called without a runner: their failures are not shown. */
export function quietly(promise: Promise<unknown>): void {
  promise.catch(() => undefined);
}
