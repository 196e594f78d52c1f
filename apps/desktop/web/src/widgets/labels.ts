import type { EqualizerPreset, HandoffOutcome, ListeningMode, Placement, StepId, Suppression } from "../types";

export const MODE_LABELS: Record<ListeningMode, { label: string; title: string }> = {
  off: { label: "Off", title: "Noise control off" },
  ambient: { label: "Ambient", title: "Ambient sound" },
  adaptive: { label: "Adaptive", title: "Adaptive" },
  anc: { label: "ANC", title: "Noise cancelling" },
};

export const PRESET_LABELS: Record<EqualizerPreset, string> = {
  normal: "Normal",
  bassBoost: "Bass Boost",
  soft: "Soft",
  dynamic: "Dynamic",
  clear: "Clear",
  trebleBoost: "Treble Boost",
  custom: "Custom",
};

export function placementText(placement: Placement | null | undefined): string {
  switch (placement) {
    case "inCase":
    case "inClosedCase":
      return "In case";
    case "disconnected":
      return "Not connected";
    case "wearing":
      return "In ear";
    default:
      return "";
  }
}

export const STEP_LABELS: Record<StepId, string> = {
  checkPaired: "Find paired earbuds",
  connectLink: "Connect Bluetooth audio",
  verifyLink: "Confirm connection",
  openControl: "Open earbud controls",
  readStatus: "Read earbud status",
  routeOutput: "Use as speaker",
  routeInput: "Use as microphone",
  suppressReconnect: "Pause automatic reconnect",
  restoreOutput: "Restore previous speaker",
  restoreInput: "Restore previous microphone",
  closeControl: "Close earbud controls",
  disconnectLink: "Disconnect from this computer",
  verifyRelease: "Confirm disconnection",
};

export const SUPPRESSION_TEXTS: Record<Suppression, string> = {
  releasedToPhone: "Released to your phone. Automatic reconnect is paused until you connect again.",
  manualDisconnect: "Controls closed. Automatic reconnect resumes shortly.",
  retriesExhausted: "Stopped retrying the earbud controls. Reconnect manually when ready.",
};

export type OutcomeMessage = { tone: "success" | "warning" | "error"; title: string; body: string | null };

export function outcomeMessage(outcome: HandoffOutcome): OutcomeMessage {
  switch (outcome.kind) {
    case "connected":
      return outcome.control
        ? { tone: "success", title: "Connected to this computer.", body: null }
        : { tone: "warning", title: "Audio connected. Earbud controls are unavailable.", body: outcome.controlError };
    case "connectFailed":
      return { tone: "error", title: "Couldn't connect.", body: outcome.reason };
    case "released":
      return { tone: "success", title: "Disconnected from computer. Your phone can now reconnect.", body: null };
    case "releaseUnverified":
      return {
        tone: "warning",
        title: "Disconnect requested, but this computer couldn't confirm it.",
        body: outcome.detail,
      };
    case "releaseUnsupported":
      return {
        tone: "warning",
        title: "This computer can't disconnect the earbuds automatically.",
        body: outcome.manualSteps,
      };
    case "releaseFailed":
      return { tone: "error", title: "Couldn't release the earbuds.", body: outcome.reason };
  }
}
