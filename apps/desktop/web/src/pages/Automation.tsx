import { useState } from "react";
import { Button, PageHeader, Row, Section, Select, Switch } from "../controls";
import type { AppSettings, Snapshot } from "../types";
import { useSettingsChange } from "./settingsForm";
import { ShortcutRecorder } from "./ShortcutRecorder";

export const IDLE_RELEASE_CHOICES = [
  { value: "0", label: "Never" },
  { value: "10", label: "After 10 minutes" },
  { value: "15", label: "After 15 minutes" },
  { value: "30", label: "After 30 minutes" },
  { value: "60", label: "After 1 hour" },
];

/** The names in the field: split at every comma, trimmed, empty pieces dropped. */
export function meetingAppsFrom(text: string): string[] {
  return text
    .split(",")
    .map((name) => name.trim())
    .filter((name) => name !== "");
}

const SHORTCUTS: { row: string; label: string; key: keyof AppSettings["shortcuts"] }[] = [
  { row: "Connect to Computer", label: "Connect", key: "connect" },
  { row: "Release to Phone", label: "Release", key: "release" },
  { row: "Toggle noise cancelling", label: "Toggle ANC", key: "toggleAnc" },
];

export function Automation({ snapshot }: { snapshot: Snapshot }) {
  const { change } = useSettingsChange();
  const { automation, shortcuts } = snapshot.settings;
  // What the user types stays; a later settings change does not rewrite it.
  const [meetingText, setMeetingText] = useState(() => automation.meetingApps.join(", "));
  const linux = snapshot.platform.os === "linux";

  return (
    <>
      <PageHeader title="Automation" subtitle="Everything here is off until you turn it on." />
      <Section title="Connect automatically">
        <Row
          label="When Corvane starts"
          description="Brings your earbuds to this computer at launch."
          control={
            <Switch
              label="Connect when Corvane starts"
              checked={automation.connectOnLaunch}
              onChange={(on) => change({ automation: { connectOnLaunch: on } })}
            />
          }
        />
        <Row
          label="When this computer wakes"
          control={
            <Switch
              label="Connect after wake"
              checked={automation.connectOnWake}
              onChange={(on) => change({ automation: { connectOnWake: on } })}
            />
          }
        />
        <p className="page-note">After Release to Phone, automatic connection stays paused until you connect manually.</p>
      </Section>
      <Section title="Release automatically">
        <Row
          label="Release to phone when idle"
          description={
            linux
              ? "Idle detection isn't available on Linux yet."
              : "Only when nothing is playing through the earbuds on this computer."
          }
          disabled={linux}
          control={
            <Select
              label="Release when idle"
              options={IDLE_RELEASE_CHOICES}
              value={String(automation.releaseWhenIdleMinutes)}
              disabled={linux}
              onChange={(minutes) => change({ automation: { releaseWhenIdleMinutes: Number(minutes) } })}
            />
          }
        />
      </Section>
      <Section
        title="Meeting apps"
        description="Checks running app names on this computer only. Corvane suggests connecting; it never switches by itself, because it can't tell whether your phone is in a call."
      >
        <Row
          label="Suggest connecting when a meeting app opens"
          control={
            <Switch
              label="Suggest on meeting apps"
              checked={automation.suggestOnMeetingApps}
              onChange={(on) => change({ automation: { suggestOnMeetingApps: on } })}
            />
          }
        />
        {automation.suggestOnMeetingApps && <MeetingApps text={meetingText} onText={setMeetingText} />}
      </Section>
      <Section title="Keyboard shortcuts" description="Global shortcuts work while Corvane runs in the background.">
        {SHORTCUTS.map(({ row, label, key }) => (
          <Row
            key={key}
            label={row}
            control={
              <ShortcutRecorder
                label={label}
                value={shortcuts[key]}
                onChange={(accelerator) => change({ shortcuts: { [key]: accelerator } })}
              />
            }
          />
        ))}
      </Section>
    </>
  );
}

// Its own runner, so only a save shows on its button.
function MeetingApps({ text, onText }: { text: string; onText: (text: string) => void }) {
  const { change, saving } = useSettingsChange();
  return (
    <div className="meeting-apps">
      <input
        type="text"
        className="text-field selectable"
        aria-label="Meeting app names"
        placeholder="zoom.us, Microsoft Teams"
        value={text}
        onChange={(event) => onText(event.target.value)}
      />
      <Button size="sm" loading={saving} onClick={() => change({ automation: { meetingApps: meetingAppsFrom(text) } })}>
        Save
      </Button>
    </div>
  );
}
