import { useCommands } from "../app/context";
import { useAction } from "../app/useAction";
import { Banner, LevelSlider, PageHeader, Row, SegmentedControl, Section, Select } from "../controls";
import { controlsLive, featureShown, pendingValue } from "../derive";
import type { AmbientCustom, Snapshot } from "../types";
import { ConfidenceBadge, EqualizerSelector, ModeSelector, SettingToggleRow } from "../widgets";

export const AMBIENT_LEVELS = [
  { value: "0", label: "Low" },
  { value: "1", label: "Medium" },
  { value: "2", label: "High" },
];
export const AMBIENT_TONES = [
  { value: "0", label: "Soft" },
  { value: "1", label: "Balanced" },
  { value: "2", label: "Clear" },
];
export const CONVERSATION_TIMEOUTS = [
  { value: "0", label: "5 s" },
  { value: "1", label: "10 s" },
  { value: "2", label: "15 s" },
];

const numberText = (value: number | null | undefined) => (value === null || value === undefined ? null : String(value));

export function Sound({ snapshot }: { snapshot: Snapshot }) {
  const capabilities = snapshot.capabilities;
  if (!capabilities || snapshot.control.state !== "open") {
    return (
      <>
        <PageHeader title="Sound" />
        <Banner title="Connect your earbuds to adjust sound">
          Sound settings are read from and written to the earbuds over their control channel.
        </Banner>
      </>
    );
  }
  const shown = (feature: Parameters<typeof featureShown>[1]) => featureShown(snapshot, feature);
  return (
    <>
      <PageHeader title="Sound" subtitle="Settings are stored on the earbuds themselves." />
      {capabilities.listeningModes.length > 0 && (
        <Section title="Noise control">
          <ModeSelector snapshot={snapshot} />
          <div className="section-rows">
            <NoiseLevels snapshot={snapshot} />
            <SettingToggleRow
              snapshot={snapshot}
              feature="noiseControlOneEarbud"
              kind="noiseControlOneEarbud"
              label="Noise control with one earbud"
              description="Allow ANC and ambient sound while wearing a single earbud."
            />
          </div>
        </Section>
      )}
      {(shown("detectConversations") || shown("ambientCustomize")) && (
        <Section title="Ambient sound">
          <SettingToggleRow
            snapshot={snapshot}
            feature="detectConversations"
            kind="detectConversations"
            label="Detect conversations"
            description="Switch to ambient sound when you start talking."
          />
          <ConversationTimeout snapshot={snapshot} />
          <AmbientCustomRows snapshot={snapshot} />
        </Section>
      )}
      {(shown("sidetone") || shown("ambientDuringCalls")) && (
        <Section title="Calls">
          <SettingToggleRow snapshot={snapshot} feature="sidetone" kind="sidetone" label="Hear your own voice" />
          <SettingToggleRow
            snapshot={snapshot}
            feature="ambientDuringCalls"
            kind="ambientDuringCalls"
            label="Ambient sound during calls"
          />
        </Section>
      )}
      {capabilities.eqPresets.length > 0 && (
        <Section
          title="Equalizer"
          description="Built-in presets of the earbuds. This app does not process audio on the computer."
        >
          <EqualizerSelector snapshot={snapshot} />
        </Section>
      )}
    </>
  );
}

function NoiseLevels({ snapshot }: { snapshot: Snapshot }) {
  const commands = useCommands();
  const { run } = useAction();
  const capabilities = snapshot.capabilities;
  const settings = snapshot.device?.settings;
  const live = controlsLive(snapshot);
  const ancLevels = capabilities?.ancLevels ?? null;
  const ambientMax = capabilities?.ambientVolumeMax ?? null;
  return (
    <>
      {ancLevels !== null && featureShown(snapshot, "ancLevel") && (
        <Row
          label="ANC strength"
          badge={<ConfidenceBadge snapshot={snapshot} feature="ancLevel" />}
          control={
            <LevelSlider
              label="ANC strength"
              min={0}
              max={ancLevels - 1}
              value={settings?.ancLevel ?? null}
              pending={pendingValue(snapshot, "ancLevel") ?? null}
              disabled={!live}
              text={(n) => `${n + 1} of ${ancLevels}`}
              onCommit={(n) => void run("anc", () => commands.setSetting({ kind: "ancLevel", value: n }))}
            />
          }
        />
      )}
      {ambientMax !== null && featureShown(snapshot, "ambientVolume") && (
        <Row
          label="Ambient volume"
          badge={<ConfidenceBadge snapshot={snapshot} feature="ambientVolume" />}
          control={
            <LevelSlider
              label="Ambient volume"
              min={0}
              max={ambientMax}
              value={settings?.ambientVolume ?? null}
              pending={pendingValue(snapshot, "ambientVolume") ?? null}
              disabled={!live}
              text={(n) => `${n + 1} of ${ambientMax + 1}`}
              onCommit={(n) => void run("ambient", () => commands.setSetting({ kind: "ambientVolume", value: n }))}
            />
          }
        />
      )}
    </>
  );
}

function ConversationTimeout({ snapshot }: { snapshot: Snapshot }) {
  const commands = useCommands();
  const { run } = useAction();
  if (!featureShown(snapshot, "detectConversations") || snapshot.device?.settings.detectConversations !== true) {
    return null;
  }
  return (
    <Row
      label="Return to previous mode after"
      control={
        <SegmentedControl
          label="Conversation timeout"
          options={CONVERSATION_TIMEOUTS}
          value={numberText(snapshot.device.settings.detectConversationsDuration)}
          pending={numberText(pendingValue(snapshot, "detectConversationsDuration"))}
          disabled={!controlsLive(snapshot)}
          onChange={(choice) =>
            void run("dcd", () => commands.setSetting({ kind: "detectConversationsDuration", value: Number(choice) }))
          }
        />
      }
    />
  );
}

function AmbientCustomRows({ snapshot }: { snapshot: Snapshot }) {
  const commands = useCommands();
  const { run } = useAction();
  if (!featureShown(snapshot, "ambientCustomize")) return null;
  const record = snapshot.device?.settings.ambientCustom ?? null;
  const editable = controlsLive(snapshot) && record !== null;
  const send = (change: Partial<AmbientCustom>) => {
    if (!record) return;
    void run("ambientCustom", () => commands.setSetting({ kind: "ambientCustom", value: { ...record, ...change } }));
  };
  const field = (label: string, key: "left" | "right" | "tone", options: typeof AMBIENT_LEVELS) => (
    <Row
      label={label}
      control={
        <Select
          label={label}
          options={options}
          value={numberText(record?.[key])}
          disabled={!editable}
          onChange={(choice) => send({ [key]: Number(choice) })}
        />
      }
    />
  );
  return (
    <>
      <Row
        label="Customize ambient sound"
        badge={<ConfidenceBadge snapshot={snapshot} feature="ambientCustomize" />}
        {...(record === null ? { description: "Not reported by the earbuds" } : {})}
        control={
          <Select
            label="Customize ambient sound"
            options={[
              { value: "off", label: "Off" },
              { value: "on", label: "On" },
            ]}
            value={record === null ? null : record.enabled ? "on" : "off"}
            disabled={!editable}
            onChange={(choice) => send({ enabled: choice === "on" })}
          />
        }
      />
      {record?.enabled === true && (
        <>
          {field("Left level", "left", AMBIENT_LEVELS)}
          {field("Right level", "right", AMBIENT_LEVELS)}
          {field("Tone", "tone", AMBIENT_TONES)}
        </>
      )}
    </>
  );
}
