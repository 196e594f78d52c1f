import { CircleOff, Ear, ShieldCheck, WavesHorizontal } from "lucide-react";
import type { ReactNode } from "react";
import { useCommands } from "../app/context";
import { renderedPastBattery } from "../app/pastBattery";
import { useAction } from "../app/useAction";
import { SegmentedControl } from "../controls";
import { controlsLive, featureConfidence, pendingValue } from "../derive";
import type { ListeningMode, Snapshot } from "../types";
import { MODE_LABELS } from "./labels";

const MODE_ICONS: Record<ListeningMode, ReactNode> = {
  off: <CircleOff size={15} aria-hidden />,
  ambient: <Ear size={15} aria-hidden />,
  adaptive: <WavesHorizontal size={15} aria-hidden />,
  anc: <ShieldCheck size={15} aria-hidden />,
};

/** The listening modes offered: adaptive only when it is not experimental or experiments are on. */
export function offeredModes(snapshot: Snapshot): ListeningMode[] {
  const modes = snapshot.capabilities?.listeningModes ?? [];
  const hideAdaptive =
    featureConfidence(snapshot.capabilities, "adaptiveMode") === "experimental" && !snapshot.settings.showExperimental;
  return hideAdaptive ? modes.filter((m) => m !== "adaptive") : modes;
}

export const ModeSelector = renderedPastBattery(function ModeSelector({
  snapshot,
  tiles = false,
}: {
  snapshot: Snapshot;
  tiles?: boolean;
}) {
  const commands = useCommands();
  const { run, running } = useAction();
  const modes = offeredModes(snapshot);
  if (modes.length === 0) return null;
  const pending = pendingValue(snapshot, "listeningMode");
  const hasPending = pending !== undefined;
  return (
    <SegmentedControl<ListeningMode>
      label="Noise control"
      tiles={tiles}
      options={modes.map((mode) => ({
        value: mode,
        label: MODE_LABELS[mode].label,
        title: MODE_LABELS[mode].title,
        ...(tiles ? { icon: MODE_ICONS[mode] } : {}),
      }))}
      value={snapshot.device?.settings.listeningMode ?? null}
      pending={pending ?? null}
      busy={hasPending || running !== null}
      disabled={!controlsLive(snapshot) || hasPending || running !== null}
      onChange={(mode) => void run("mode", () => commands.setSetting({ kind: "listeningMode", value: mode }))}
    />
  );
});
