import { useCommands } from "../app/context";
import { useAction } from "../app/useAction";
import { Banner, PageHeader, Row, Section, Select } from "../controls";
import { controlsLive, featureShown, pendingValue } from "../derive";
import type { Snapshot, TouchAction, TouchHoldPair } from "../types";
import { ConfidenceBadge, SettingToggleRow } from "../widgets";

export const TOUCH_ACTION_LABELS: Record<TouchAction, string> = {
  voiceAssistant: "Voice assistant",
  noiseControl: "Noise control",
  volume: "Volume",
  spotify: "Spotify",
  other: "Custom (set on phone)",
};

/** The model's actions, then the side's current one when the model's list lacks it. */
export function touchHoldOptions(offered: TouchAction[], current: TouchAction | null) {
  const actions = current !== null && !offered.includes(current) ? [...offered, current] : offered;
  return actions.map((action) => ({ value: action, label: TOUCH_ACTION_LABELS[action] ?? action }));
}

export function Controls({ snapshot }: { snapshot: Snapshot }) {
  if (!snapshot.capabilities || snapshot.control.state !== "open") {
    return (
      <>
        <PageHeader title="Touch controls" />
        <Banner title="Connect your earbuds to change touch controls" />
      </>
    );
  }
  return (
    <>
      <PageHeader title="Touch controls" />
      <Section title="Touchpad">
        <SettingToggleRow
          snapshot={snapshot}
          feature="touchLock"
          kind="touchLock"
          invert
          label="Touch controls"
          description="Turn off to lock the touchpads. Individual gestures set on your phone are kept."
        />
      </Section>
      {featureShown(snapshot, "touchHoldAction") && <TouchHold snapshot={snapshot} />}
    </>
  );
}

function TouchHold({ snapshot }: { snapshot: Snapshot }) {
  const commands = useCommands();
  const { run } = useAction();
  const pair = snapshot.device?.settings.touchHold ?? null;
  const editable = controlsLive(snapshot) && pair !== null;
  const applying = pendingValue(snapshot, "touchHold") !== undefined;
  const offered = snapshot.capabilities?.touchActions ?? [];
  const choose = (side: keyof TouchHoldPair, action: TouchAction) => {
    if (!pair) return;
    void run("hold", () => commands.setSetting({ kind: "touchHold", value: { ...pair, [side]: action } }));
  };
  return (
    <Section title="Touch and hold" aside={<ConfidenceBadge snapshot={snapshot} feature="touchHoldAction" />}>
      {(["left", "right"] as const).map((side) => (
        <Row
          key={side}
          label={side === "left" ? "Left earbud" : "Right earbud"}
          {...(applying ? { description: "Applying…" } : {})}
          control={
            <Select
              label={`${side} touch and hold`}
              options={touchHoldOptions(offered, pair?.[side] ?? null)}
              value={pair?.[side] ?? null}
              disabled={!editable}
              busy={applying}
              onChange={(action) => choose(side, action as TouchAction)}
            />
          }
        />
      ))}
      <p className="page-note">
        The noise-control cycle for touch and hold is not offered yet: open-source protocol references disagree on its
        encoding for this generation.
      </p>
    </Section>
  );
}
