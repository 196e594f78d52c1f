import { Badge, PageHeader, Row, Section, TextRow } from "../controls";
import type { Confidence, DeviceSummary, Feature, Snapshot } from "../types";

export const VERSION = "0.1.0";

export const FEATURE_LABELS: Record<Feature, string> = {
  noiseControl: "Noise control",
  adaptiveMode: "Adaptive mode",
  ancLevel: "ANC strength",
  ambientVolume: "Ambient volume",
  equalizer: "Equalizer",
  caseBattery: "Case battery",
  chargingState: "Charging state",
  touchLock: "Touch lock",
  touchHoldAction: "Touch and hold",
  detectConversations: "Conversation detection",
  noiseControlOneEarbud: "Noise control with one earbud",
  ambientCustomize: "Custom ambient sound",
  sidetone: "Hear own voice in calls",
  ambientDuringCalls: "Ambient sound during calls",
  seamlessConnection: "Seamless earbud connection",
  firmwareVersion: "Firmware version",
};

const IDENTIFIED_BY: Record<NonNullable<DeviceSummary["identifiedBy"]>, string> = {
  deviceIdUuid: "Samsung device ID",
  statusDeviceId: "Reported by the earbuds",
  name: "Bluetooth name",
};

// The projects whose code the program carries or links.
const NOTICES: { name: string; use: string; licence: string }[] = [
  { name: "Qt", use: "Windows, web views, the status-bar item and the command bridge.", licence: "LGPL-3.0" },
  { name: "React", use: "The user interface of both windows.", licence: "MIT" },
  { name: "Lucide", use: "Icons.", licence: "ISC" },
  { name: "Asio", use: "The asynchronous run time.", licence: "BSL-1.0" },
  { name: "JSON for Modern C++", use: "Reading and writing JSON.", licence: "MIT" },
  { name: "{fmt}", use: "Text formatting and the console log.", licence: "MIT" },
  { name: "ICU", use: "Unicode lower-casing and white space.", licence: "Unicode-3.0" },
  { name: "Brotli", use: "Compression of the built-in pages.", licence: "MIT" },
];

function ConfidenceLabel({ confidence }: { confidence: Confidence }) {
  switch (confidence) {
    case "confirmed":
      return <Badge tone="accent">Protocol confirmed</Badge>;
    case "derived":
      return <Badge>Unverified</Badge>;
    case "experimental":
      return <Badge tone="warning">Experimental</Badge>;
  }
}

export function About({ snapshot }: { snapshot: Snapshot }) {
  const device = snapshot.devices.find((d) => d.id === snapshot.selected) ?? null;
  const firmware = snapshot.device?.firmware;
  const versions = [firmware?.left, firmware?.right].filter((v): v is string => typeof v === "string");
  const platform = snapshot.platform;
  return (
    <>
      <PageHeader title="About Corvane" subtitle={`Version ${VERSION}`} />
      {device && (
        <Section title="Earbuds">
          <TextRow label="Name" text={device.name} selectable />
          <TextRow label="Model" text={device.modelName ?? "Unknown"} />
          {device.identifiedBy && <TextRow label="Identified by" text={IDENTIFIED_BY[device.identifiedBy]} />}
          {versions.length > 0 && <TextRow label="Firmware" text={versions.join(" / ")} mono selectable wrap />}
        </Section>
      )}
      {snapshot.capabilities && (
        <Section
          title="Supported features"
          description="“Unverified” means the protocol mapping comes from community research and has not been checked on this model by this project."
        >
          {snapshot.capabilities.features.map(({ feature, confidence }) => (
            <Row
              key={feature}
              label={FEATURE_LABELS[feature] ?? feature}
              control={<ConfidenceLabel confidence={confidence} />}
            />
          ))}
        </Section>
      )}
      <Section title="This computer">
        <TextRow label="Bluetooth" text={platform.bluetoothBackend} mono />
        <TextRow label="Audio" text={platform.audioBackend} mono />
        {[...platform.bluetooth.notes, ...platform.audio.notes].map((note, index) => (
          <p key={index} className="page-note">
            {note}
          </p>
        ))}
      </Section>
      <Section title="Open-source notices">
        {NOTICES.map((notice) => (
          <Row key={notice.name} label={notice.name} description={notice.use} control={<Badge>{notice.licence}</Badge>} />
        ))}
        <p className="section-description">
          The notices and where to find each licence's full text are in THIRD-PARTY-NOTICES.txt, which comes with
          Corvane.
        </p>
        <p className="page-note">
          Galaxy Buds is a trademark of Samsung Electronics. Corvane is not affiliated with or endorsed by Samsung.
        </p>
      </Section>
    </>
  );
}
