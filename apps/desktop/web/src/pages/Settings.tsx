import { Copy, Download } from "lucide-react";
import { useServices } from "../app/context";
import { useAction } from "../app/useAction";
import { Button, PageHeader, Row, SegmentedControl, Section, Select, Switch } from "../controls";
import type { Snapshot, Theme } from "../types";
import { useSettingsChange } from "./settingsForm";

export const THEME_CHOICES: { value: Theme; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export const THRESHOLD_CHOICES = [10, 15, 20, 25].map((n) => ({ value: String(n), label: `${n}%` }));

/** Puts text on the clipboard; false when the system refuses. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // The asynchronous clipboard can be withheld from a page the engine thinks
    // is not focused; the older copy command needs only a selection.
    const field = document.createElement("textarea");
    field.value = text;
    field.setAttribute("readonly", "");
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.appendChild(field);
    field.select();
    try {
      return typeof document.execCommand === "function" && document.execCommand("copy");
    } catch {
      return false;
    } finally {
      field.remove();
    }
  }
}

export function Settings({ snapshot }: { snapshot: Snapshot }) {
  const { change } = useSettingsChange();
  const settings = snapshot.settings;
  const notifications = settings.notifications;
  return (
    <>
      <PageHeader title="Settings" />
      <Section title="Appearance">
        <Row
          label="Theme"
          control={
            <SegmentedControl<Theme>
              label="Theme"
              options={THEME_CHOICES}
              value={settings.theme}
              onChange={(theme) => change({ theme })}
            />
          }
        />
      </Section>
      <Section title="Startup">
        <Row
          label="Launch at login"
          control={
            <Switch
              label="Launch at login"
              checked={settings.launchAtLogin}
              onChange={(on) => change({ launchAtLogin: on })}
            />
          }
        />
        <Row
          label="Start in the menu bar / tray"
          description="Opens without showing this window."
          control={
            <Switch
              label="Start minimized"
              checked={settings.startMinimized}
              onChange={(on) => change({ startMinimized: on })}
            />
          }
        />
      </Section>
      <Section title="Notifications">
        <Row
          label="Low battery"
          control={
            <Switch
              label="Low battery notifications"
              checked={notifications.lowBattery}
              onChange={(on) => change({ notifications: { lowBattery: on } })}
            />
          }
        />
        {notifications.lowBattery && (
          <Row
            label="Notify at"
            control={
              <Select
                label="Low battery threshold"
                options={THRESHOLD_CHOICES}
                value={String(notifications.lowBatteryThreshold)}
                onChange={(n) => change({ notifications: { lowBatteryThreshold: Number(n) } })}
              />
            }
          />
        )}
        <Row
          label="Connect and release results"
          control={
            <Switch
              label="Handoff notifications"
              checked={notifications.handoffResults}
              onChange={(on) => change({ notifications: { handoffResults: on } })}
            />
          }
        />
      </Section>
      <Section
        title="Privacy"
        description="Corvane works offline, has no account, collects no analytics and sends nothing anywhere."
      >
        <Row
          label="Show experimental controls"
          description="Controls where open-source references disagree about support for your model."
          control={
            <Switch
              label="Show experimental controls"
              checked={settings.showExperimental}
              onChange={(on) => change({ showExperimental: on })}
            />
          }
        />
        <Row
          label="Log raw earbud messages"
          description="For troubleshooting only. Included in diagnostics you export."
          control={
            <Switch
              label="Log raw earbud messages"
              checked={settings.logRawTraffic}
              onChange={(on) => change({ logRawTraffic: on })}
            />
          }
        />
      </Section>
      <Diagnostics />
    </>
  );
}

function Diagnostics() {
  const { commands, store } = useServices();
  const { run, running } = useAction();
  const copy = async () => {
    const report = await run("diag", commands.exportDiagnostics);
    if (report === undefined) return;
    if (await copyText(report)) {
      store.pushToast({ tone: "success", title: "Diagnostics copied", body: "Device addresses are redacted." });
    } else {
      store.pushToast({ tone: "error", title: "Couldn't copy to the clipboard." });
    }
  };
  const save = async () => {
    const path = await run("diagSave", commands.saveDiagnostics);
    if (path) store.pushToast({ tone: "success", title: "Diagnostics saved", body: path });
  };
  return (
    <Section
      title="Diagnostics"
      description="A recent log and the current state, with device addresses redacted. Nothing leaves this computer unless you share it."
    >
      <div className="button-row">
        <Button size="sm" icon={<Copy size={13} aria-hidden />} loading={running === "diag"} onClick={() => void copy()}>
          Copy
        </Button>
        <Button
          size="sm"
          icon={<Download size={13} aria-hidden />}
          loading={running === "diagSave"}
          onClick={() => void save()}
        >
          Save to Downloads
        </Button>
      </div>
    </Section>
  );
}
