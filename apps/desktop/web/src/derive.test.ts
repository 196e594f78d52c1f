import { describe, expect, it } from "vitest";
import { sampleSnapshot } from "./dev/sample";
import { canConnect, canRelease, displayName, featureShown, pendingValue, statusLine } from "./derive";
import type { Snapshot } from "./types";

const base = (patch: Partial<Snapshot> = {}): Snapshot => ({ ...sampleSnapshot(), ...patch });
const failed = { code: "controlUnavailable", message: "The earbuds' controls are not connected.", detail: null };
const noAudio = { ...sampleSnapshot().audio, earbudsPresent: false };

describe("statusLine", () => {
  // The first row that applies wins: each case also holds the conditions of the rows below it.
  it.each<[string, Partial<Snapshot>, ReturnType<typeof statusLine>]>([
    ["adapter off", { adapter: { state: "poweredOff" }, selected: null }, { tone: "error", label: "Bluetooth is off" }],
    ["unauthorized", { adapter: { state: "unauthorized" } }, { tone: "error", label: "Bluetooth access not allowed" }],
    ["adapter unknown", { adapter: { state: "unknown" } }, { tone: "busy", label: "Waiting for Bluetooth…" }],
    [
      "unavailable",
      { adapter: { state: "unavailable", detail: "no adapter" } },
      { tone: "error", label: "Bluetooth unavailable", detail: "no adapter" },
    ],
    ["no device", { selected: null, operation: "connectingToComputer" }, { tone: "idle", label: "No paired Galaxy Buds found" }],
    [
      "connecting flow",
      { operation: "connectingToComputer", link: "disconnected" },
      { tone: "busy", label: "Connecting to this computer…" },
    ],
    ["releasing flow", { operation: "releasingToPhone", link: "connecting" }, { tone: "busy", label: "Releasing to your phone…" }],
    ["link connecting", { operation: "refreshing", link: "connecting" }, { tone: "busy", label: "Connecting…" }],
    ["link disconnecting", { link: "disconnecting" }, { tone: "busy", label: "Disconnecting…" }],
    ["released", { link: "disconnected", releasedToPhone: true }, { tone: "idle", label: "Released to your phone" }],
    ["disconnected", { link: "disconnected" }, { tone: "idle", label: "Not connected to this computer" }],
    ["link unknown", { link: "unknown", operation: "openingControl" }, { tone: "idle", label: "Connection status unknown" }],
    ["connected", {}, { tone: "ok", label: "Connected to this computer" }],
    [
      "no audio",
      { audio: noAudio },
      {
        tone: "warn",
        label: "Controls connected · audio unavailable",
        detail: "Earbud controls are connected. Check the earbuds in system Bluetooth settings to enable audio.",
      },
    ],
    ["opening", { control: { state: "opening" } }, { tone: "busy", label: "Connected · reading earbud status…" }],
    ["synchronizing", { control: { state: "synchronizing" } }, { tone: "busy", label: "Connected · reading earbud status…" }],
    [
      "unsupported",
      { control: { state: "unsupported", reason: "This model offers no controls." } },
      { tone: "ok", label: "Connected to this computer", detail: "This model offers no controls." },
    ],
    [
      "failed",
      { control: { state: "failed", error: failed } },
      { tone: "warn", label: "Connected · controls unavailable", detail: failed.message },
    ],
    ["closed", { control: { state: "closed" } }, { tone: "warn", label: "Connected · controls not connected" }],
  ])("%s", (_, patch, expected) => {
    expect(statusLine(base(patch))).toEqual(expected);
  });
});

describe("predicates", () => {
  it("offers Connect unless already connected with controls, and only when nothing runs", () => {
    expect(canConnect(base())).toBe(false);
    expect(canConnect(base({ control: { state: "closed" } }))).toBe(true);
    expect(canConnect(base({ link: "disconnected" }))).toBe(true);
    expect(canConnect(base({ link: "disconnected", operation: "refreshing" }))).toBe(false);
    expect(canConnect(base({ link: "disconnected", selected: null }))).toBe(false);
    expect(canConnect(base({ link: "disconnected", adapter: { state: "poweredOff" } }))).toBe(false);
  });

  it("offers Release only where the link can be dropped", () => {
    expect(canRelease(base())).toBe(true);
    expect(canRelease(base({ link: "disconnected" }))).toBe(false);
    const platform = sampleSnapshot().platform;
    expect(
      canRelease(base({ platform: { ...platform, bluetooth: { ...platform.bluetooth, canDisconnectLink: false } } })),
    ).toBe(false);
  });

  it("names the selected earbuds by model, then by name, else Galaxy Buds", () => {
    const s = base();
    expect(displayName(s)).toBe("Galaxy Buds3 Pro");
    expect(displayName(base({ devices: [{ ...s.devices[0]!, modelName: null }] }))).toBe("Galaxy Buds3 Pro (E5F6)");
    expect(displayName(base({ selected: "00:00:00:00:00:00" }))).toBe("Galaxy Buds");
    expect(displayName(base({ selected: null }))).toBe("Galaxy Buds");
  });

  it("shows experimental features only when asked to", () => {
    const s = base();
    expect(featureShown(s, "adaptiveMode")).toBe(false);
    expect(featureShown(base({ settings: { ...s.settings, showExperimental: true } }), "adaptiveMode")).toBe(true);
    expect(featureShown(s, "ancLevel")).toBe(true);
    expect(featureShown(s, "sidetone")).toBe(false);
    expect(featureShown(base({ capabilities: null }), "noiseControl")).toBe(false);
  });

  it("reads the first pending value of a kind", () => {
    const device = sampleSnapshot().device!;
    const s = base({
      device: {
        ...device,
        pending: [
          { setting: { kind: "equalizer", value: "soft" } },
          { setting: { kind: "listeningMode", value: "ambient" } },
          { setting: { kind: "listeningMode", value: "off" } },
        ],
      },
    });
    expect(pendingValue(s, "listeningMode")).toBe("ambient");
    expect(pendingValue(s, "touchLock")).toBeUndefined();
  });
});
