import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings, sampleCapabilities, sampleDevice, sampleSnapshot } from "../dev/sample";
import type { AppEvent, Snapshot } from "../types";
import { createAppStore, ERROR_TOAST_MS, TOAST_MS } from "./appStore";

const settingsDark = { ...defaultSettings(), theme: "dark" as const };
const handoff = { kind: "releaseToPhone" as const, steps: [], outcome: null };
const audio = { ...sampleSnapshot().audio, earbudsPresent: false };
const error = { code: "timeout", message: "The connection timed out.", detail: "operation timed out" };

// Each event type with the snapshot fields it must replace.
const table: [AppEvent, Partial<Snapshot>][] = [
  [{ type: "adapterChanged", payload: { state: "poweredOff" } }, { adapter: { state: "poweredOff" } }],
  [{ type: "devicesChanged", payload: { devices: [], selected: null } }, { devices: [], selected: null }],
  [{ type: "linkChanged", payload: "disconnecting" }, { link: "disconnecting" }],
  [{ type: "controlChanged", payload: { state: "unsupported", reason: "r" } }, { control: { state: "unsupported", reason: "r" } }],
  [
    { type: "deviceStateChanged", payload: { device: null, capabilities: null, fields: ["battery"] } },
    { device: null, capabilities: null },
  ],
  [{ type: "audioChanged", payload: audio }, { audio }],
  [{ type: "handoffProgress", payload: handoff }, { handoff }],
  [
    { type: "releaseChanged", payload: { releasedToPhone: true, suppression: "releasedToPhone" } },
    { releasedToPhone: true, suppression: "releasedToPhone" },
  ],
  [{ type: "operationChanged", payload: "refreshing" }, { operation: "refreshing" }],
  [{ type: "operationChanged", payload: null }, { operation: null }],
  [{ type: "settingsChanged", payload: settingsDark }, { settings: settingsDark }],
  [{ type: "error", payload: error }, { lastError: error }],
];

describe("applyEvent", () => {
  it.each(table)("$type replaces exactly its fields", (event, fields) => {
    const store = createAppStore();
    const before = { ...sampleSnapshot(), operation: "connectingToComputer" as const };
    store.setSnapshot(before);
    store.applyEvent(event);
    expect(store.get().snapshot).toEqual({ ...before, ...fields });
    store.dispose();
  });

  it("ignores the fields list of deviceStateChanged and takes device and capabilities whole", () => {
    const store = createAppStore();
    store.setSnapshot({ ...sampleSnapshot(), device: null, capabilities: null });
    const device = sampleDevice();
    store.applyEvent({
      type: "deviceStateChanged",
      payload: { device, capabilities: sampleCapabilities(), fields: [] },
    });
    expect(store.get().snapshot?.device).toEqual(device);
    expect(store.get().snapshot?.capabilities?.model).toBe("buds3Pro");
  });

  it("a battery report changes the battery alone: every other part keeps its identity", () => {
    const store = createAppStore();
    store.setSnapshot(sampleSnapshot());
    const before = store.get().snapshot!;
    // As the bridge delivers it: parsed afresh, so equal parts are new objects.
    const device = { ...structuredClone(before.device!), battery: { ...before.device!.battery, left: 41 } };
    store.applyEvent({
      type: "deviceStateChanged",
      payload: { device, capabilities: structuredClone(before.capabilities), fields: ["battery"] },
    });
    const after = store.get().snapshot!;
    expect(after.device!.battery.left).toBe(41);
    expect(after.device!.battery.charging).toBe(before.device!.battery.charging);
    expect(after.device!.settings).toBe(before.device!.settings);
    expect(after.capabilities).toBe(before.capabilities);
    expect(after.settings).toBe(before.settings);
    store.dispose();
  });

  it.each<[string, (s: Snapshot) => AppEvent]>([
    [
      "deviceStateChanged",
      (s) => ({
        type: "deviceStateChanged",
        payload: { device: structuredClone(s.device), capabilities: structuredClone(s.capabilities), fields: [] },
      }),
    ],
    ["snapshot", (s) => ({ type: "snapshot", payload: structuredClone(s) })],
    ["linkChanged", (s) => ({ type: "linkChanged", payload: s.link })],
  ])("a %s event that changes nothing tells no listener", (_, event) => {
    const store = createAppStore();
    store.setSnapshot(sampleSnapshot());
    const before = store.get();
    const listener = vi.fn();
    store.subscribe(listener);
    store.applyEvent(event(before.snapshot!));
    expect(listener).not.toHaveBeenCalled();
    expect(store.get()).toBe(before);
    store.dispose();
  });

  it("stores a snapshot event even before any snapshot", () => {
    const store = createAppStore();
    const snapshot = sampleSnapshot();
    store.applyEvent({ type: "snapshot", payload: snapshot });
    expect(store.get().snapshot).toEqual(snapshot);
  });

  it("shows an error event as a toast with the message only and replaces lastError", () => {
    const store = createAppStore();
    store.setSnapshot(sampleSnapshot());
    store.applyEvent({ type: "error", payload: error });
    expect(store.get().toasts).toEqual([{ id: 1, tone: "error", title: "The connection timed out." }]);
    expect(store.get().snapshot?.lastError).toEqual(error);
    store.dispose();
  });

  it.each([
    [{ kind: "lowBattery", part: "case", level: 12 }, { tone: "warning", title: "Charging case battery low", body: "12% remaining." }],
    [{ kind: "lowBattery", part: "left", level: 9 }, { tone: "warning", title: "Left earbud battery low", body: "9% remaining." }],
    [{ kind: "lowBattery", part: "right", level: 5 }, { tone: "warning", title: "Right earbud battery low", body: "5% remaining." }],
    [
      { kind: "suggestConnect", app: "Webex" },
      { tone: "info", title: "Webex started", body: "Use Connect to Computer to switch your earbuds here." },
    ],
  ] as const)("turns notice %o into a toast", (notice, toast) => {
    const store = createAppStore();
    const snapshot = sampleSnapshot();
    store.setSnapshot(snapshot);
    store.applyEvent({ type: "notice", payload: notice });
    expect(store.get().toasts).toEqual([{ id: 1, ...toast }]);
    expect(store.get().snapshot).toBe(snapshot);
    store.dispose();
  });

  it("shows no toast for connected and released notices", () => {
    const store = createAppStore();
    store.setSnapshot(sampleSnapshot());
    store.applyEvent({ type: "notice", payload: { kind: "connected", name: "Buds", control: true } });
    store.applyEvent({ type: "notice", payload: { kind: "released", verified: true } });
    expect(store.get().toasts).toEqual([]);
  });
});

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps the four newest, numbering from 1", () => {
    const store = createAppStore();
    for (let i = 1; i <= 5; i++) store.pushToast({ tone: "info", title: `t${i}` });
    expect(store.get().toasts.map((t) => [t.id, t.title])).toEqual([
      [2, "t2"],
      [3, "t3"],
      [4, "t4"],
      [5, "t5"],
    ]);
  });

  it("dismisses an error after 7 s and any other after 4.5 s", () => {
    const store = createAppStore();
    store.pushToast({ tone: "error", title: "e" });
    store.pushToast({ tone: "success", title: "s" });
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(store.get().toasts.map((t) => t.title)).toEqual(["e", "s"]);
    vi.advanceTimersByTime(1);
    expect(store.get().toasts.map((t) => t.title)).toEqual(["e"]);
    vi.advanceTimersByTime(ERROR_TOAST_MS - TOAST_MS - 1);
    expect(store.get().toasts.map((t) => t.title)).toEqual(["e"]);
    vi.advanceTimersByTime(1);
    expect(store.get().toasts).toEqual([]);
  });

  it("dismisses early on request; an unknown id changes nothing", () => {
    const store = createAppStore();
    const id = store.pushToast({ tone: "warning", title: "w" });
    const before = store.get();
    store.dismissToast(99);
    expect(store.get()).toBe(before);
    store.dismissToast(id);
    expect(store.get().toasts).toEqual([]);
    vi.advanceTimersByTime(TOAST_MS);
    expect(store.get().toasts).toEqual([]);
  });
});
