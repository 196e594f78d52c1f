import { Check, RefreshCw } from "lucide-react";
import { useCommands } from "../app/context";
import { useAction } from "../app/useAction";
import { quietly } from "../commands";
import { Badge, Banner, Button, PageHeader, Row, Section, Switch } from "../controls";
import type { AudioStatus, DeviceSummary, Snapshot } from "../types";
import { SettingToggleRow } from "../widgets";
import { useSettingsChange } from "./settingsForm";

/** The line under the audio switches. */
export function earbudsAudioText(audio: AudioStatus): string {
  if (!audio.earbudsPresent) return "No audio device for the earbuds on this computer right now.";
  return `Earbuds audio: ${audio.outputIsEarbuds ? "current speaker" : "available"}${
    audio.inputIsEarbuds ? ", current microphone" : ""
  }.`;
}

export function Connections({ snapshot }: { snapshot: Snapshot }) {
  const commands = useCommands();
  const { run, running } = useAction();
  const { change } = useSettingsChange();
  const { audio: prefs, automation } = snapshot.settings;
  const platformAudio = snapshot.platform.audio;
  const outputFixed = !platformAudio.canSetDefaultOutput;
  const inputFixed = !platformAudio.canSetDefaultInput;

  const audioSwitch = (
    label: string,
    switchLabel: string,
    key: keyof typeof prefs,
    disabled: boolean,
    description?: string,
  ) => (
    <Row
      label={label}
      {...(description !== undefined ? { description } : {})}
      disabled={disabled}
      control={
        <Switch
          label={switchLabel}
          checked={prefs[key]}
          disabled={disabled}
          onChange={(on) => change({ audio: { [key]: on } })}
        />
      }
    />
  );

  return (
    <>
      <PageHeader
        title="Connections"
        actions={
          <Button
            size="sm"
            icon={<RefreshCw size={13} aria-hidden />}
            loading={running === "refresh"}
            onClick={() => void run("refresh", commands.refresh)}
          >
            Refresh
          </Button>
        }
      />
      <Section title="Paired earbuds" description="Pairing is managed by your system. Corvane never removes a pairing.">
        {snapshot.devices.length === 0 && <p className="page-empty">No paired Galaxy Buds.</p>}
        <div role="listbox" aria-label="Paired earbuds" className="device-list">
          {snapshot.devices.map((device) => (
            <DeviceEntry
              key={device.id}
              device={device}
              selected={device.id === snapshot.selected}
              onSelect={() => void run("select", () => commands.selectDevice(device.id))}
            />
          ))}
        </div>
      </Section>
      <Section title="Audio on this computer" description="Corvane only changes your sound settings when these are on.">
        {outputFixed && (
          <Banner
            title="Your system decides the audio device"
            action={
              <Button size="sm" onClick={() => quietly(commands.openSystemSettings("sound"))}>
                Sound settings
              </Button>
            }
          >
            {platformAudio.notes[0]}
          </Banner>
        )}
        {audioSwitch("Use earbuds as speaker when connected", "Use earbuds as speaker", "useAsOutput", outputFixed)}
        {audioSwitch(
          "Use earbuds as microphone when connected",
          "Use earbuds as microphone",
          "useAsInput",
          inputFixed,
          "Bluetooth headset microphones reduce audio quality while in use.",
        )}
        {audioSwitch("Restore previous speaker on release", "Restore previous speaker", "restoreOutput", outputFixed)}
        {audioSwitch("Restore previous microphone on release", "Restore previous microphone", "restoreInput", inputFixed)}
        <p className="page-note">{earbudsAudioText(snapshot.audio)}</p>
      </Section>
      <Section title="Switching">
        <Row
          label="Open earbud controls automatically"
          description="When the earbuds connect to this computer by themselves. Never takes them from another device."
          control={
            <Switch
              label="Open controls automatically"
              checked={automation.autoOpenControl}
              onChange={(on) => change({ automation: { autoOpenControl: on } })}
            />
          }
        />
        <SettingToggleRow
          snapshot={snapshot}
          feature="seamlessConnection"
          kind="seamlessConnection"
          label="Samsung seamless connection"
          description="The earbuds' own switching between Samsung devices signed in to the same account."
        />
        <p className="page-note">
          Release to Phone disconnects this computer so your phone can take over. Your phone reconnects on its own or
          when you select the earbuds there; this computer can't make the phone connect.
        </p>
      </Section>
    </>
  );
}

function DeviceEntry({ device, selected, onSelect }: { device: DeviceSummary; selected: boolean; onSelect: () => void }) {
  const choose = () => {
    if (!selected) onSelect();
  };
  return (
    <div
      role="option"
      aria-selected={selected}
      tabIndex={0}
      className={`device-entry${selected ? " is-selected" : ""}`}
      onClick={choose}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          choose();
        }
      }}
    >
      <div className="device-entry-text">
        <div className="device-entry-name">{device.name}</div>
        <div className="device-entry-detail">
          <span>{device.modelName ?? "Unknown model"}</span>
          {device.tier === "linkOnly" && <Badge>Connection only</Badge>}
          {device.connected === true && <span>· connected</span>}
        </div>
      </div>
      {selected && <Check size={15} className="device-entry-check" aria-hidden />}
    </div>
  );
}
