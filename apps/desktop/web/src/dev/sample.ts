import type { AppSettings, Capabilities, DeviceState, Snapshot } from "../types";

// A consistent state of one pair of connected earbuds: the tests' fixture and
// the data a development build shows outside the program.

export function defaultSettings(): AppSettings {
  return {
    preferredDevice: null,
    theme: "system",
    startMinimized: true,
    launchAtLogin: false,
    notifications: { lowBattery: true, lowBatteryThreshold: 15, handoffResults: true },
    audio: { useAsOutput: false, useAsInput: false, restoreOutput: false, restoreInput: false },
    automation: {
      autoOpenControl: true,
      connectOnLaunch: false,
      connectOnWake: false,
      releaseWhenIdleMinutes: 0,
      suggestOnMeetingApps: false,
      meetingApps: ["zoom.us", "Microsoft Teams", "Webex"],
    },
    shortcuts: { connect: null, release: null, toggleAnc: null },
    showExperimental: false,
    logRawTraffic: false,
    ancToggleFallback: "ambient",
    releasedToPhone: false,
    routingMemory: { previousOutput: null, previousInput: null },
  };
}

export function sampleCapabilities(): Capabilities {
  return {
    model: "buds3Pro",
    tier: "primary",
    features: [
      { feature: "noiseControl", confidence: "confirmed" },
      { feature: "adaptiveMode", confidence: "experimental" },
      { feature: "ancLevel", confidence: "derived" },
      { feature: "equalizer", confidence: "confirmed" },
      { feature: "caseBattery", confidence: "confirmed" },
      { feature: "chargingState", confidence: "confirmed" },
      { feature: "touchLock", confidence: "confirmed" },
      { feature: "detectConversations", confidence: "derived" },
    ],
    listeningModes: ["off", "ambient", "adaptive", "anc"],
    ancLevels: 4,
    ambientVolumeMax: 4,
    eqPresets: ["normal", "bassBoost", "soft", "dynamic", "clear", "trebleBoost"],
    touchActions: ["voiceAssistant", "noiseControl", "volume", "spotify", "other"],
    noiseAck: "appliedValue",
  };
}

export function sampleDevice(): DeviceState {
  return {
    model: "buds3Pro",
    battery: {
      left: 82,
      right: 77,
      case: 54,
      caseIsCurrent: true,
      charging: { left: false, right: false, case: false },
      placementLeft: "wearing",
      placementRight: "wearing",
    },
    settings: {
      listeningMode: "anc",
      ancLevel: 2,
      ambientVolume: 1,
      equalizer: "normal",
      touchLocked: false,
      touchGestures: null,
      touchHold: { left: "noiseControl", right: "noiseControl" },
      detectConversations: false,
      detectConversationsDuration: 1,
      noiseControlOneEarbud: false,
      ambientCustom: null,
      sidetone: null,
      ambientDuringCalls: null,
      seamlessConnection: true,
    },
    pending: [],
    firmware: { left: "R630XXU0AXK1", right: "R630XXU0AXK1" },
    synchronized: true,
    reportedModel: null,
  };
}

export function sampleSnapshot(): Snapshot {
  return {
    platform: {
      os: "linux",
      bluetoothBackend: "simulated",
      bluetooth: {
        canConnectLink: true,
        canDisconnectLink: true,
        canOpenControl: true,
        linkStatusReliable: true,
        notes: [],
      },
      audioBackend: "simulated",
      audio: { canList: true, canSetDefaultOutput: true, canSetDefaultInput: true, notes: [] },
      manualReleaseSteps: "Disconnect the earbuds in Bluetooth settings.",
    },
    adapter: { state: "poweredOn" },
    devices: [
      {
        id: "A1:B2:C3:D4:E5:F6",
        name: "Galaxy Buds3 Pro (E5F6)",
        model: "buds3Pro",
        modelName: "Galaxy Buds3 Pro",
        identifiedBy: "deviceIdUuid",
        tier: "primary",
        connected: true,
        preferred: true,
      },
    ],
    selected: "A1:B2:C3:D4:E5:F6",
    link: "connected",
    control: { state: "open" },
    device: sampleDevice(),
    capabilities: sampleCapabilities(),
    audio: {
      earbudsPresent: true,
      outputIsEarbuds: true,
      inputIsEarbuds: false,
      earbudsInUse: null,
      lastRoute: null,
      error: null,
    },
    handoff: null,
    releasedToPhone: false,
    suppression: null,
    operation: null,
    settings: defaultSettings(),
    lastError: null,
  };
}
