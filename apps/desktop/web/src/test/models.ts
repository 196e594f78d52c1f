import { sampleSnapshot } from "../dev/sample";
import type { Capabilities, Confidence, Feature, Snapshot } from "../types";

// The models' capabilities as the program builds them, for the pages' tests.
type Model = "budsPro" | "buds2" | "buds3" | "buds3Pro" | "buds4" | "buds4Pro";
const E: Confidence = "experimental";
const D: Confidence = "derived";
const C: Confidence = "confirmed";

const FEATURES: Record<Model, Partial<Record<Feature, Confidence>>> = {
  budsPro: {},
  buds2: {
    noiseControl: D, equalizer: D, caseBattery: D, chargingState: D, touchLock: D, touchHoldAction: D,
    seamlessConnection: D,
  },
  buds3: {
    noiseControl: D, equalizer: D, caseBattery: D, chargingState: D, touchLock: D, touchHoldAction: D,
    noiseControlOneEarbud: D, seamlessConnection: D, firmwareVersion: D,
  },
  buds3Pro: {
    noiseControl: D, adaptiveMode: E, ancLevel: D, equalizer: D, caseBattery: D, chargingState: D, touchLock: D,
    touchHoldAction: D, noiseControlOneEarbud: D, seamlessConnection: D, firmwareVersion: D,
  },
  buds4: {
    noiseControl: C, ambientVolume: D, equalizer: C, caseBattery: C, chargingState: C, touchLock: C,
    touchHoldAction: C, noiseControlOneEarbud: C, ambientCustomize: D, sidetone: D, ambientDuringCalls: D,
    seamlessConnection: C, firmwareVersion: D,
  },
  buds4Pro: {
    noiseControl: C, adaptiveMode: E, ancLevel: D, ambientVolume: C, equalizer: C, caseBattery: C, chargingState: C,
    touchLock: C, touchHoldAction: C, detectConversations: C, noiseControlOneEarbud: C, ambientCustomize: D,
    sidetone: D, ambientDuringCalls: D, seamlessConnection: C, firmwareVersion: D,
  },
};

export function capabilitiesFor(model: Model): Capabilities {
  const table = FEATURES[model];
  const has = (f: Feature) => table[f] !== undefined;
  return {
    model,
    tier: model === "budsPro" ? "linkOnly" : model.startsWith("buds4") ? "primary" : "secondary",
    features: (Object.keys(table) as Feature[]).map((feature) => ({ feature, confidence: table[feature]! })),
    listeningModes: has("noiseControl") ? ["off", "ambient", ...(has("adaptiveMode") ? ["adaptive" as const] : []), "anc"] : [],
    ancLevels: has("ancLevel") ? 5 : null,
    ambientVolumeMax: has("ambientVolume") ? (model === "buds4" ? 2 : 4) : null,
    eqPresets: has("equalizer") ? ["normal", "bassBoost", "soft", "dynamic", "clear", "trebleBoost"] : [],
    touchActions: has("touchHoldAction") ? ["voiceAssistant", "noiseControl", "volume", "spotify"] : [],
    noiseAck: model === "buds4Pro" ? "receipt" : "appliedValue",
  };
}

/** The sample snapshot with the controls open on earbuds of the model, every setting reported. */
export function snapshotFor(model: Model, showExperimental = false): Snapshot {
  const s = sampleSnapshot();
  s.capabilities = capabilitiesFor(model);
  s.settings.showExperimental = showExperimental;
  s.device!.model = model;
  s.device!.settings = {
    ...s.device!.settings,
    detectConversations: true,
    detectConversationsDuration: 1,
    ambientCustom: { enabled: true, left: 1, right: 2, tone: 0 },
    sidetone: false,
    ambientDuringCalls: true,
  };
  return s;
}
