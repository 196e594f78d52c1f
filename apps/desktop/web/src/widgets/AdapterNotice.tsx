import { BluetoothOff, ShieldExclamationPoint, TriangleExclamationPoint } from "lucide-react";
import { useCommands } from "../app/context";
import { quietly } from "../commands";
import { Banner, Button } from "../controls";
import type { Snapshot, SystemPane } from "../types";

const LINUX_HINT = " Make sure the bluetooth service is running (systemctl start bluetooth).";

const COMPACT_TEXT = {
  unknown: "Waiting for Bluetooth…",
  poweredOff: "Bluetooth is off",
  unauthorized: "Bluetooth access required",
  unavailable: "Bluetooth unavailable",
} as const;

export function AdapterNotice({ snapshot, compact = false }: { snapshot: Snapshot; compact?: boolean }) {
  const commands = useCommands();
  const adapter = snapshot.adapter;
  if (adapter.state === "poweredOn") return null;
  const open = (pane: SystemPane) => quietly(commands.openSystemSettings(pane));

  if (compact) {
    const pane: SystemPane = adapter.state === "unauthorized" || adapter.state === "unknown" ? "privacy" : "bluetooth";
    return (
      <div className="adapter-line" role="status">
        <BluetoothOff size={14} aria-hidden />
        <span className="adapter-line-text" title={adapter.state === "unavailable" ? adapter.detail : undefined}>
          {COMPACT_TEXT[adapter.state]}
        </span>
        <button type="button" className="text-button" onClick={() => open(pane)}>
          Settings
        </button>
      </div>
    );
  }

  const openSettings = (pane: SystemPane) => (
    <Button size="sm" onClick={() => open(pane)}>
      Open Settings
    </Button>
  );
  switch (adapter.state) {
    case "unknown":
      return (
        <Banner title="Waiting for Bluetooth">
          If your system asks for Bluetooth access, choose Allow. Corvane only uses it to talk to your paired earbuds.
        </Banner>
      );
    case "poweredOff":
      return (
        <Banner
          tone="warning"
          icon={<BluetoothOff size={16} aria-hidden />}
          title="Bluetooth is turned off"
          action={openSettings("bluetooth")}
        >
          Turn on Bluetooth to manage your earbuds.
        </Banner>
      );
    case "unauthorized":
      return (
        <Banner
          tone="error"
          icon={<ShieldExclamationPoint size={16} aria-hidden />}
          title="Bluetooth access isn't allowed"
          action={openSettings("privacy")}
        >
          Allow Corvane to use Bluetooth in your system's privacy settings, then reopen the app.
        </Banner>
      );
    case "unavailable":
      return (
        <Banner tone="error" icon={<TriangleExclamationPoint size={16} aria-hidden />} title="Bluetooth isn't available">
          {adapter.detail + (snapshot.platform.os === "linux" ? LINUX_HINT : "")}
        </Banner>
      );
  }
}
