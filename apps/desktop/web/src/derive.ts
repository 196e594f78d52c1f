import type {
  Capabilities,
  Confidence,
  Feature,
  Setting,
  SettingKind,
  Snapshot,
  StatusRecord,
} from "./types";

export function displayName(snapshot: Snapshot | null): string {
  const entry = snapshot?.devices.find((d) => d.id === snapshot.selected);
  if (!snapshot || snapshot.selected === null || !entry) return "Galaxy Buds";
  return entry.modelName ?? entry.name;
}

const CONTROLS_HINT =
  "Earbud controls are connected. Check the earbuds in system Bluetooth settings to enable audio.";

export function statusLine(s: Snapshot): StatusRecord {
  const adapter = s.adapter;
  if (adapter.state === "poweredOff") return { tone: "error", label: "Bluetooth is off" };
  if (adapter.state === "unauthorized") return { tone: "error", label: "Bluetooth access not allowed" };
  if (adapter.state === "unknown") return { tone: "busy", label: "Waiting for Bluetooth…" };
  if (adapter.state === "unavailable")
    return { tone: "error", label: "Bluetooth unavailable", detail: adapter.detail };
  if (s.selected === null) return { tone: "idle", label: "No paired Galaxy Buds found" };
  if (s.operation === "connectingToComputer") return { tone: "busy", label: "Connecting to this computer…" };
  if (s.operation === "releasingToPhone") return { tone: "busy", label: "Releasing to your phone…" };
  if (s.link === "connecting") return { tone: "busy", label: "Connecting…" };
  if (s.link === "disconnecting") return { tone: "busy", label: "Disconnecting…" };
  if (s.link === "disconnected" && s.releasedToPhone) return { tone: "idle", label: "Released to your phone" };
  if (s.link === "disconnected") return { tone: "idle", label: "Not connected to this computer" };
  if (s.link === "unknown") return { tone: "idle", label: "Connection status unknown" };
  const control = s.control;
  switch (control.state) {
    case "open":
      return s.audio.earbudsPresent
        ? { tone: "ok", label: "Connected to this computer" }
        : { tone: "warn", label: "Controls connected · audio unavailable", detail: CONTROLS_HINT };
    case "opening":
    case "synchronizing":
      return { tone: "busy", label: "Connected · reading earbud status…" };
    case "unsupported":
      return { tone: "ok", label: "Connected to this computer", detail: control.reason };
    case "failed":
      return { tone: "warn", label: "Connected · controls unavailable", detail: control.error.message };
    case "closed":
      return { tone: "warn", label: "Connected · controls not connected" };
  }
}

export function canConnect(s: Snapshot): boolean {
  return (
    s.adapter.state === "poweredOn" &&
    s.selected !== null &&
    s.operation === null &&
    !(s.link === "connected" && s.control.state === "open")
  );
}

export function canRelease(s: Snapshot): boolean {
  return (
    s.adapter.state === "poweredOn" &&
    s.selected !== null &&
    s.operation === null &&
    s.link !== "disconnected" &&
    s.platform.bluetooth.canDisconnectLink
  );
}

export function controlsLive(s: Snapshot): boolean {
  return s.control.state === "open" && s.device !== null && s.capabilities !== null;
}

export function featureConfidence(capabilities: Capabilities | null, feature: Feature): Confidence | null {
  return capabilities?.features.find((f) => f.feature === feature)?.confidence ?? null;
}

export function featureShown(s: Snapshot, feature: Feature): boolean {
  const confidence = featureConfidence(s.capabilities, feature);
  if (confidence === null) return false;
  return confidence !== "experimental" || s.settings.showExperimental;
}

type SettingValues = { [S in Setting as S["kind"]]: S["value"] };
export type SettingValue<K extends SettingKind> = SettingValues[K];

export function pendingValue<K extends SettingKind>(s: Snapshot, kind: K): SettingValue<K> | undefined {
  const entry = s.device?.pending.find((p) => p.setting.kind === kind);
  return entry ? (entry.setting.value as unknown as SettingValue<K>) : undefined;
}
