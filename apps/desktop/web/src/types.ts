// The JSON the program sends: the snapshot, its records and the events.

export type ErrorRecord = { code: string; message: string; detail: string | null };

export type AdapterState =
  | { state: "poweredOn" | "poweredOff" | "unauthorized" | "unknown" }
  | { state: "unavailable"; detail: string };

export type PlatformInfo = {
  os: string;
  bluetoothBackend: string;
  bluetooth: {
    canConnectLink: boolean;
    canDisconnectLink: boolean;
    canOpenControl: boolean;
    linkStatusReliable: boolean;
    notes: string[];
  };
  audioBackend: string;
  audio: { canList: boolean; canSetDefaultOutput: boolean; canSetDefaultInput: boolean; notes: string[] };
  manualReleaseSteps: string;
};

export type DeviceSummary = {
  id: string;
  name: string;
  model: string | null;
  modelName: string | null;
  identifiedBy: "deviceIdUuid" | "statusDeviceId" | "name" | null;
  tier: Tier | null;
  connected: boolean | null;
  preferred: boolean;
};

export type LinkState = "unknown" | "disconnected" | "connecting" | "connected" | "disconnecting";

export type ControlStatus =
  | { state: "closed" | "opening" | "synchronizing" | "open" }
  | { state: "unsupported"; reason: string }
  | { state: "failed"; error: ErrorRecord };

export type RouteResult =
  | { result: "skipped" | "done" | "alreadySet" | "leftUserChoice" | "notFound" }
  | { result: "unsupported" | "failed"; detail: string };

export type AudioStatus = {
  earbudsPresent: boolean;
  outputIsEarbuds: boolean;
  inputIsEarbuds: boolean;
  earbudsInUse: boolean | null;
  lastRoute: { output: RouteResult; input: RouteResult } | null;
  error: string | null;
};

export type StepId =
  | "checkPaired"
  | "connectLink"
  | "verifyLink"
  | "openControl"
  | "readStatus"
  | "routeOutput"
  | "routeInput"
  | "suppressReconnect"
  | "restoreOutput"
  | "restoreInput"
  | "closeControl"
  | "disconnectLink"
  | "verifyRelease";

export type StepState =
  | { state: "pending" | "running" | "done" }
  | { state: "skipped" | "warning" | "failed"; detail: string };

export type HandoffOutcome =
  | { kind: "connected"; control: boolean; controlError: string | null }
  | { kind: "connectFailed"; reason: string }
  | { kind: "released" }
  | { kind: "releaseUnverified"; detail: string }
  | { kind: "releaseUnsupported"; manualSteps: string }
  | { kind: "releaseFailed"; reason: string };

export type HandoffProgress = {
  kind: "connectToComputer" | "releaseToPhone";
  steps: { id: StepId; state: StepState }[];
  outcome: HandoffOutcome | null;
};

export type Suppression = "releasedToPhone" | "manualDisconnect" | "retriesExhausted";
export type Operation = "refreshing" | "connectingToComputer" | "releasingToPhone" | "openingControl";

export type Theme = "system" | "light" | "dark";
export type ListeningMode = "off" | "anc" | "ambient" | "adaptive";
export type EqualizerPreset = "normal" | "bassBoost" | "soft" | "dynamic" | "clear" | "trebleBoost" | "custom";
export type TouchAction = "voiceAssistant" | "noiseControl" | "volume" | "spotify" | "other";
export type Placement = "disconnected" | "wearing" | "idle" | "inCase" | "inClosedCase" | "unknown";
export type Tier = "primary" | "secondary" | "linkOnly";
export type Confidence = "experimental" | "derived" | "confirmed";
export type Feature =
  | "noiseControl"
  | "adaptiveMode"
  | "ancLevel"
  | "ambientVolume"
  | "equalizer"
  | "caseBattery"
  | "chargingState"
  | "touchLock"
  | "touchHoldAction"
  | "detectConversations"
  | "noiseControlOneEarbud"
  | "ambientCustomize"
  | "sidetone"
  | "ambientDuringCalls"
  | "seamlessConnection"
  | "firmwareVersion";

export type AmbientCustom = { enabled: boolean; left: number; right: number; tone: number };
export type TouchHoldPair = { left: TouchAction; right: TouchAction };

// The settings that are switched on and off.
export type ToggleKind =
  | "touchLock"
  | "detectConversations"
  | "noiseControlOneEarbud"
  | "sidetone"
  | "ambientDuringCalls"
  | "seamlessConnection";

export type Setting =
  | { kind: "listeningMode"; value: ListeningMode }
  | { kind: "ancLevel" | "ambientVolume" | "detectConversationsDuration"; value: number }
  | { kind: "equalizer"; value: EqualizerPreset }
  | { kind: ToggleKind; value: boolean }
  | { kind: "touchHold"; value: TouchHoldPair }
  | { kind: "ambientCustom"; value: AmbientCustom };

export type SettingKind = Setting["kind"];

export type Capabilities = {
  model: string;
  tier: Tier;
  features: { feature: Feature; confidence: Confidence }[];
  listeningModes: ListeningMode[];
  ancLevels: number | null;
  ambientVolumeMax: number | null;
  eqPresets: EqualizerPreset[];
  touchActions: TouchAction[];
  noiseAck: "appliedValue" | "receipt";
};

export type Battery = {
  left: number | null;
  right: number | null;
  case: number | null;
  caseIsCurrent: boolean;
  charging: { left: boolean; right: boolean; case: boolean } | null;
  placementLeft: Placement | null;
  placementRight: Placement | null;
};

export type DeviceSettings = {
  listeningMode: ListeningMode | null;
  ancLevel: number | null;
  ambientVolume: number | null;
  equalizer: EqualizerPreset | null;
  touchLocked: boolean | null;
  touchGestures: {
    tap: boolean;
    doubleTap: boolean;
    tripleTap: boolean;
    touchAndHold: boolean;
    doubleTapCall: boolean;
    touchAndHoldCall: boolean;
  } | null;
  touchHold: TouchHoldPair | null;
  detectConversations: boolean | null;
  detectConversationsDuration: number | null;
  noiseControlOneEarbud: boolean | null;
  ambientCustom: AmbientCustom | null;
  sidetone: boolean | null;
  ambientDuringCalls: boolean | null;
  seamlessConnection: boolean | null;
};

export type DeviceState = {
  model: string;
  battery: Battery;
  settings: DeviceSettings;
  pending: { setting: Setting }[];
  firmware: { left: string | null; right: string | null } | null;
  synchronized: boolean;
  reportedModel: string | null;
};

export type AppSettings = {
  preferredDevice: string | null;
  theme: Theme;
  startMinimized: boolean;
  launchAtLogin: boolean;
  notifications: { lowBattery: boolean; lowBatteryThreshold: number; handoffResults: boolean };
  audio: { useAsOutput: boolean; useAsInput: boolean; restoreOutput: boolean; restoreInput: boolean };
  automation: {
    autoOpenControl: boolean;
    connectOnLaunch: boolean;
    connectOnWake: boolean;
    releaseWhenIdleMinutes: number;
    suggestOnMeetingApps: boolean;
    meetingApps: string[];
  };
  shortcuts: { connect: string | null; release: string | null; toggleAnc: string | null };
  showExperimental: boolean;
  logRawTraffic: boolean;
  ancToggleFallback: ListeningMode;
  releasedToPhone: boolean;
  routingMemory: { previousOutput: string | null; previousInput: string | null };
};

export type Snapshot = {
  platform: PlatformInfo;
  adapter: AdapterState;
  devices: DeviceSummary[];
  selected: string | null;
  link: LinkState;
  control: ControlStatus;
  device: DeviceState | null;
  capabilities: Capabilities | null;
  audio: AudioStatus;
  handoff: HandoffProgress | null;
  releasedToPhone: boolean;
  suppression: Suppression | null;
  operation: Operation | null;
  settings: AppSettings;
  lastError: ErrorRecord | null;
};

export type Notice =
  | { kind: "lowBattery"; part: "left" | "right" | "case"; level: number }
  | { kind: "connected"; name: string; control: boolean }
  | { kind: "released"; verified: boolean }
  | { kind: "suggestConnect"; app: string };

export type AppEvent =
  | { type: "snapshot"; payload: Snapshot }
  | { type: "adapterChanged"; payload: AdapterState }
  | { type: "devicesChanged"; payload: { devices: DeviceSummary[]; selected: string | null } }
  | { type: "linkChanged"; payload: LinkState }
  | { type: "controlChanged"; payload: ControlStatus }
  | {
      type: "deviceStateChanged";
      payload: { device: DeviceState | null; capabilities: Capabilities | null; fields: string[] };
    }
  | { type: "audioChanged"; payload: AudioStatus }
  | { type: "handoffProgress"; payload: HandoffProgress }
  | { type: "releaseChanged"; payload: { releasedToPhone: boolean; suppression: Suppression | null } }
  | { type: "operationChanged"; payload: Operation | null }
  | { type: "settingsChanged"; payload: AppSettings }
  | { type: "error"; payload: ErrorRecord }
  | { type: "notice"; payload: Notice };

export type PageId = "dashboard" | "sound" | "controls" | "connections" | "automation" | "settings" | "about";
export type SystemPane = "bluetooth" | "privacy" | "sound";

export type ToastTone = "info" | "success" | "warning" | "error";
export type Toast = { id: number; tone: ToastTone; title: string; body?: string };

export type StatusTone = "ok" | "busy" | "idle" | "warn" | "error";
export type StatusRecord = { tone: StatusTone; label: string; detail?: string };
