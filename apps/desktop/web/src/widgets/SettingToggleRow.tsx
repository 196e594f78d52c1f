import type { ReactNode } from "react";
import { useCommands } from "../app/context";
import { useAction } from "../app/useAction";
import { Row, Switch } from "../controls";
import { controlsLive, featureShown, pendingValue } from "../derive";
import type { DeviceSettings, Feature, Snapshot, ToggleKind } from "../types";
import { ConfidenceBadge } from "./ConfidenceBadge";

export type { ToggleKind };

// The device state calls the touch-lock state "touchLocked"; the others share the kind's name.
const STATE_KEY: Record<ToggleKind, keyof DeviceSettings> = {
  touchLock: "touchLocked",
  detectConversations: "detectConversations",
  noiseControlOneEarbud: "noiseControlOneEarbud",
  sidetone: "sidetone",
  ambientDuringCalls: "ambientDuringCalls",
  seamlessConnection: "seamlessConnection",
};

export function SettingToggleRow({
  snapshot,
  feature,
  kind,
  label,
  description,
  invert = false,
}: {
  snapshot: Snapshot;
  feature: Feature;
  kind: ToggleKind;
  label: string;
  description?: ReactNode;
  invert?: boolean;
}) {
  const commands = useCommands();
  const { run } = useAction();
  if (!featureShown(snapshot, feature)) return null;
  const stored = snapshot.device?.settings[STATE_KEY[kind]];
  const value = typeof stored === "boolean" ? stored : null;
  const shown = value === null ? null : invert ? !value : value;
  return (
    <Row
      label={label}
      description={description}
      badge={<ConfidenceBadge snapshot={snapshot} feature={feature} />}
      control={
        <Switch
          label={label}
          checked={shown}
          pending={pendingValue(snapshot, kind) !== undefined}
          disabled={!controlsLive(snapshot)}
          onChange={(next) => void run(kind, () => commands.setSetting({ kind, value: invert ? !next : next }))}
        />
      }
    />
  );
}
