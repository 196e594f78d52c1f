import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { sampleSnapshot } from "../dev/sample";
import { deferred, emitEvent, renderWindow } from "../test/render";
import type { AppSettings, Snapshot } from "../types";
import { changedSettings } from "./settingsForm";

async function open(page: string, snapshot: Snapshot = sampleSnapshot(), handlers = {}) {
  const bridge = await renderWindow("main", snapshot, {
    update_settings: (args) => args["settings"],
    select_device: () => null,
    set_setting: () => null,
    refresh_devices: () => null,
    ...handlers,
  });
  act(() => bridge.emit("buds://navigate", page));
  return bridge;
}
type Bridge = Awaited<ReturnType<typeof open>>;
const updates = (bridge: Bridge) =>
  bridge.calls.filter((c) => c.command === "update_settings").map((c) => c.args["settings"] as AppSettings);
const flush = () => act(async () => undefined);

/** Settings as the service last sent them, with values a page must hand back untouched. */
function received(): Snapshot {
  const snapshot = sampleSnapshot();
  snapshot.settings = {
    ...snapshot.settings,
    preferredDevice: "A1:B2:C3:D4:E5:F6",
    releasedToPhone: true,
    routingMemory: { previousOutput: "speakers-uid", previousInput: null },
    ancToggleFallback: "off",
    shortcuts: { connect: "Alt+1", release: null, toggleAnc: null },
    // A key of a newer program version: it goes back as it came.
    ...({ futureOption: { kept: true } } as object),
  };
  return snapshot;
}

describe("the settings form's round trip", () => {
  it("changedSettings replaces one nested field and keeps every other value and record", () => {
    const settings = received().settings;
    const next = changedSettings(settings, { audio: { restoreInput: true } });
    expect(next).toEqual({ ...settings, audio: { ...settings.audio, restoreInput: true } });
    expect(settings.audio.restoreInput).toBe(false);
    expect(Object.keys(next)).toEqual(Object.keys(settings));
    expect(changedSettings(settings, { shortcuts: { release: "Alt+2" } }).shortcuts).toEqual({
      connect: "Alt+1",
      release: "Alt+2",
      toggleAnc: null,
    });
    expect(changedSettings(settings, { automation: { meetingApps: ["a"] } }).automation.meetingApps).toEqual(["a"]);
  });

  // Each control of the three settings pages, and the one field it changes.
  const CASES: [string, string, (s: AppSettings) => AppSettings][] = [
    ["connections", "Use earbuds as speaker", (s) => ({ ...s, audio: { ...s.audio, useAsOutput: true } })],
    ["connections", "Use earbuds as microphone", (s) => ({ ...s, audio: { ...s.audio, useAsInput: true } })],
    ["connections", "Restore previous speaker", (s) => ({ ...s, audio: { ...s.audio, restoreOutput: true } })],
    ["connections", "Restore previous microphone", (s) => ({ ...s, audio: { ...s.audio, restoreInput: true } })],
    [
      "connections",
      "Open controls automatically",
      (s) => ({ ...s, automation: { ...s.automation, autoOpenControl: false } }),
    ],
    [
      "automation",
      "Connect when Corvane starts",
      (s) => ({ ...s, automation: { ...s.automation, connectOnLaunch: true } }),
    ],
    ["automation", "Connect after wake", (s) => ({ ...s, automation: { ...s.automation, connectOnWake: true } })],
    [
      "automation",
      "Suggest on meeting apps",
      (s) => ({ ...s, automation: { ...s.automation, suggestOnMeetingApps: true } }),
    ],
    ["settings", "Launch at login", (s) => ({ ...s, launchAtLogin: true })],
    ["settings", "Start minimized", (s) => ({ ...s, startMinimized: false })],
    [
      "settings",
      "Low battery notifications",
      (s) => ({ ...s, notifications: { ...s.notifications, lowBattery: false } }),
    ],
    [
      "settings",
      "Handoff notifications",
      (s) => ({ ...s, notifications: { ...s.notifications, handoffResults: false } }),
    ],
    ["settings", "Show experimental controls", (s) => ({ ...s, showExperimental: true })],
    ["settings", "Log raw earbud messages", (s) => ({ ...s, logRawTraffic: true })],
  ];

  it.each(CASES)("%s: %s sends the whole settings with that one field changed", async (page, name, expected) => {
    const snapshot = received();
    const bridge = await open(page, snapshot);
    fireEvent.click(screen.getByRole("switch", { name }));
    await flush();
    expect(updates(bridge)).toEqual([expected(snapshot.settings)]);
  });

  it("the page shows what settingsChanged brings, not what it sent; the next change starts from it", async () => {
    const snapshot = received();
    const bridge = await open("settings", snapshot);
    fireEvent.click(screen.getByRole("switch", { name: "Launch at login" }));
    await flush();
    expect(screen.getByRole("switch", { name: "Launch at login" }).getAttribute("aria-checked")).toBe("false");
    const stored = { ...snapshot.settings, launchAtLogin: true, releasedToPhone: false };
    emitEvent(bridge, "settingsChanged", stored);
    expect(screen.getByRole("switch", { name: "Launch at login" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await flush();
    expect(updates(bridge)[1]).toEqual({ ...stored, theme: "dark" });
  });

  it("a rejected change shows the error toast and the stored settings stay", async () => {
    const bridge = await open("settings", received(), {
      update_settings: () => {
        throw { code: "invalidArgument", message: "The settings could not be saved.", detail: null };
      },
    });
    fireEvent.click(screen.getByRole("switch", { name: "Log raw earbud messages" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("The settings could not be saved.");
    expect(screen.getByRole("switch", { name: "Log raw earbud messages" }).getAttribute("aria-checked")).toBe("false");
    expect(updates(bridge)).toHaveLength(1);
  });
});

describe("Connections page", () => {
  const twoDevices = () => {
    const snapshot = sampleSnapshot();
    snapshot.devices.push({
      id: "11:22:33:44:55:66",
      name: "Galaxy Buds Pro",
      model: "budsPro",
      modelName: null,
      identifiedBy: "name",
      tier: "linkOnly",
      connected: false,
      preferred: false,
    });
    return snapshot;
  };

  it("lists the earbuds; a click on another sends select_device, on the selected one nothing", async () => {
    const bridge = await open("connections", twoDevices());
    const options = within(screen.getByRole("listbox", { name: "Paired earbuds" })).getAllByRole("option");
    expect(options.map((o) => o.getAttribute("aria-selected"))).toEqual(["true", "false"]);
    expect(options[0]!.textContent).toContain("Galaxy Buds3 Pro· connected");
    expect(options[1]!.textContent).toBe("Galaxy Buds ProUnknown modelConnection only");
    fireEvent.click(options[0]!);
    fireEvent.click(options[1]!);
    await flush();
    expect(bridge.calls.filter((c) => c.command === "select_device").map((c) => c.args)).toEqual([
      { id: "11:22:33:44:55:66" },
    ]);
  });

  it("no paired earbuds: the empty text", async () => {
    const snapshot = sampleSnapshot();
    snapshot.devices = [];
    snapshot.selected = null;
    await open("connections", snapshot);
    expect(screen.getByText("No paired Galaxy Buds.")).toBeTruthy();
  });

  it("a platform that cannot set the output: the banner, speaker rows disabled, microphone rows usable", async () => {
    const snapshot = sampleSnapshot();
    snapshot.platform.audio.canSetDefaultOutput = false;
    snapshot.platform.audio.notes = ["The system picks the output itself."];
    const bridge = await open("connections", snapshot, { open_system_settings: () => null });
    expect(screen.getByText("Your system decides the audio device")).toBeTruthy();
    expect(screen.getByText("The system picks the output itself.")).toBeTruthy();
    const disabled = (name: string) => (screen.getByRole("switch", { name }) as HTMLButtonElement).disabled;
    expect(disabled("Use earbuds as speaker")).toBe(true);
    expect(disabled("Restore previous speaker")).toBe(true);
    expect(disabled("Use earbuds as microphone")).toBe(false);
    expect(disabled("Restore previous microphone")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Sound settings" }));
    expect(bridge.calls.at(-1)).toEqual({ command: "open_system_settings", args: { pane: "sound" } });
  });

  it.each([
    [true, false, false, "Earbuds audio: available."],
    [true, true, false, "Earbuds audio: current speaker."],
    [true, true, true, "Earbuds audio: current speaker, current microphone."],
    [true, false, true, "Earbuds audio: available, current microphone."],
    [false, false, false, "No audio device for the earbuds on this computer right now."],
  ])("audio present %s, output %s, input %s reads %s", async (present, output, input, text) => {
    const snapshot = sampleSnapshot();
    snapshot.audio = { ...snapshot.audio, earbudsPresent: present, outputIsEarbuds: output, inputIsEarbuds: input };
    await open("connections", snapshot);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("seamless connection goes to the earbuds, not to the settings", async () => {
    const snapshot = sampleSnapshot();
    snapshot.capabilities!.features.push({ feature: "seamlessConnection", confidence: "confirmed" });
    const bridge = await open("connections", snapshot);
    fireEvent.click(screen.getByRole("switch", { name: "Samsung seamless connection" }));
    await flush();
    expect(bridge.calls.at(-1)).toEqual({
      command: "set_setting",
      args: { setting: { kind: "seamlessConnection", value: false } },
    });
  });
});

describe("Automation page", () => {
  it("on Linux the idle release is disabled with its Linux description; a stored time off the list selects none", async () => {
    const snapshot = sampleSnapshot();
    snapshot.settings.automation.releaseWhenIdleMinutes = 45;
    await open("automation", snapshot);
    const select = screen.getByRole("combobox", { name: "Release when idle" }) as HTMLSelectElement;
    expect(select.disabled).toBe(true);
    expect(select.selectedIndex).toBe(-1);
    expect(screen.getByText("Idle detection isn't available on Linux yet.")).toBeTruthy();
  });

  it("elsewhere a choice sends its number", async () => {
    const snapshot = sampleSnapshot();
    snapshot.platform.os = "windows";
    const bridge = await open("automation", snapshot);
    expect(screen.getByText("Only when nothing is playing through the earbuds on this computer.")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Release when idle" }), { target: { value: "60" } });
    await flush();
    expect(updates(bridge)[0]!.automation.releaseWhenIdleMinutes).toBe(60);
  });

  it("meeting apps: the field keeps what is typed; Save sends the names trimmed, empty pieces dropped", async () => {
    const snapshot = sampleSnapshot();
    snapshot.settings.automation.suggestOnMeetingApps = true;
    const bridge = await open("automation", snapshot);
    const field = screen.getByRole("textbox", { name: "Meeting app names" }) as HTMLInputElement;
    expect(field.value).toBe("zoom.us, Microsoft Teams, Webex");
    expect(field.placeholder).toBe("zoom.us, Microsoft Teams");
    fireEvent.change(field, { target: { value: "  Slack ,, Discord,  ,zoom.us " } });
    const stored = { ...snapshot.settings, automation: { ...snapshot.settings.automation, meetingApps: ["x"] } };
    emitEvent(bridge, "settingsChanged", stored);
    expect(field.value).toBe("  Slack ,, Discord,  ,zoom.us ");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await flush();
    expect(updates(bridge)[0]).toEqual({
      ...stored,
      automation: { ...stored.automation, meetingApps: ["Slack", "Discord", "zoom.us"] },
    });
  });

  it("the typed text survives the field being hidden and shown again; only Save spins on a save", async () => {
    const snapshot = sampleSnapshot();
    snapshot.settings.automation.suggestOnMeetingApps = true;
    const pending = deferred<unknown>();
    const bridge = await open("automation", snapshot, { update_settings: () => pending.promise });
    fireEvent.change(screen.getByRole("textbox", { name: "Meeting app names" }), { target: { value: "Slack" } });
    const off = { ...snapshot.settings, automation: { ...snapshot.settings.automation, suggestOnMeetingApps: false } };
    emitEvent(bridge, "settingsChanged", off);
    expect(screen.queryByRole("textbox", { name: "Meeting app names" })).toBeNull();
    emitEvent(bridge, "settingsChanged", snapshot.settings);
    expect((screen.getByRole("textbox", { name: "Meeting app names" }) as HTMLInputElement).value).toBe("Slack");
    fireEvent.click(screen.getByRole("switch", { name: "Connect after wake" }));
    expect(screen.getByRole("button", { name: "Save" }).getAttribute("aria-busy")).toBeNull();
    await act(async () => pending.resolve(null));
  });

  it("a recorded shortcut is stored as its accelerator and shown in the platform's form once stored", async () => {
    const snapshot = sampleSnapshot();
    const bridge = await open("automation", snapshot);
    const recorder = screen.getByRole("button", { name: "Toggle ANC shortcut" });
    fireEvent.click(recorder);
    fireEvent.keyDown(recorder, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    await flush();
    const sentSettings = updates(bridge)[0]!;
    expect(sentSettings.shortcuts).toEqual({ connect: null, release: null, toggleAnc: "CommandOrControl+Shift+K" });
    emitEvent(bridge, "settingsChanged", sentSettings);
    expect(screen.getByRole("button", { name: "Toggle ANC shortcut" }).textContent).toBe("Ctrl+Shift+K");
  });
});

describe("Settings page", () => {
  afterEach(() => {
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
  });

  const clipboard = (writeText: (text: string) => Promise<void>) =>
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });

  it("turning Low battery off hides Notify at; a threshold off the list selects none", async () => {
    const snapshot = sampleSnapshot();
    snapshot.settings.notifications.lowBatteryThreshold = 5;
    const bridge = await open("settings", snapshot);
    expect((screen.getByRole("combobox", { name: "Low battery threshold" }) as HTMLSelectElement).selectedIndex).toBe(-1);
    emitEvent(bridge, "settingsChanged", {
      ...snapshot.settings,
      notifications: { ...snapshot.settings.notifications, lowBattery: false },
    });
    expect(screen.queryByRole("combobox", { name: "Low battery threshold" })).toBeNull();
    emitEvent(bridge, "settingsChanged", {
      ...snapshot.settings,
      notifications: { ...snapshot.settings.notifications, lowBatteryThreshold: 20 },
    });
    const select = screen.getByRole("combobox", { name: "Low battery threshold" }) as HTMLSelectElement;
    expect(select.selectedOptions[0]!.textContent).toBe("20%");
    fireEvent.change(select, { target: { value: "10" } });
    await flush();
    expect(updates(bridge)[0]!.notifications.lowBatteryThreshold).toBe(10);
  });

  it("Copy writes the report and says so; a refused clipboard says it could not copy", async () => {
    const written: string[] = [];
    clipboard(async (text) => void written.push(text));
    const bridge = await open("settings", sampleSnapshot(), { export_diagnostics: () => "report text" });
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await flush();
    expect(written).toEqual(["report text"]);
    expect(screen.getByText("Diagnostics copied")).toBeTruthy();
    expect(screen.getByText("Device addresses are redacted.")).toBeTruthy();

    clipboard(() => Promise.reject(new Error("denied")));
    document.execCommand = vi.fn(() => false);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't copy to the clipboard.");
    expect(bridge.calls.filter((c) => c.command === "export_diagnostics")).toHaveLength(2);
  });

  it("Save to Downloads shows the path; a failure shows the runner's error", async () => {
    let fail = false;
    await open("settings", sampleSnapshot(), {
      save_diagnostics: () => {
        if (fail) throw { code: "internal", message: "Couldn't save the diagnostics file.", detail: "No space" };
        return "/home/u/Downloads/corvane-diagnostics-1765700000.txt";
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Save to Downloads" }));
    await flush();
    expect(screen.getByText("Diagnostics saved")).toBeTruthy();
    expect(screen.getByText("/home/u/Downloads/corvane-diagnostics-1765700000.txt")).toBeTruthy();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Save to Downloads" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Couldn't save the diagnostics file.");
  });
});

describe("About page", () => {
  it("the earbuds, every feature with its confidence, this computer and the notices", async () => {
    const snapshot = sampleSnapshot();
    snapshot.device!.firmware = { left: "R630XXU0AXK1", right: "R630XXU0AXK2" };
    snapshot.platform.bluetooth.notes = ["Bluetooth note."];
    snapshot.platform.audio.notes = ["Audio note."];
    await open("about", snapshot);
    expect(screen.getByText("Version 0.1.0")).toBeTruthy();
    expect(screen.getByText("Samsung device ID")).toBeTruthy();
    expect(screen.getByText("R630XXU0AXK1 / R630XXU0AXK2")).toBeTruthy();
    const features = screen.getByRole("heading", { name: "Supported features" }).closest("section")!;
    const row = (label: string) => within(features).getByText(label).closest(".row")!.textContent;
    expect(row("Adaptive mode")).toBe("Adaptive modeExperimental");
    expect(row("ANC strength")).toBe("ANC strengthUnverified");
    expect(row("Noise control")).toBe("Noise controlProtocol confirmed");
    expect(within(features).getAllByRole("generic").filter((e) => e.className === "row")).toHaveLength(8);
    expect(screen.getByText("Bluetooth note.")).toBeTruthy();
    expect(screen.getByText("Audio note.")).toBeTruthy();
    expect(screen.getByText(/Galaxy Buds is a trademark of Samsung Electronics/)).toBeTruthy();
  });

  it("outside text stays beside its label, whole in its tooltip; Name and Firmware are selectable, Firmware wraps", async () => {
    const snapshot = sampleSnapshot();
    // Bluetooth allows 248 bytes of name; "é" takes two.
    const name = `Anna's Galaxy Buds3 Pro (3F9B) ${"é".repeat(40)} ${"W".repeat(100)}`.padEnd(208, "x");
    expect(new TextEncoder().encode(name).length).toBe(248);
    snapshot.devices[0]!.name = name;
    snapshot.device!.firmware = { left: "R630XXU0AXK1".repeat(6), right: "R630XXU0AXK2" };
    snapshot.platform.bluetoothBackend = "bluez-dbus";
    await open("about", snapshot);
    const earbuds = screen.getByRole("heading", { name: "Earbuds" }).closest("section")!;
    const computer = screen.getByRole("heading", { name: "This computer" }).closest("section")!;
    const value = (section: HTMLElement, label: string) => {
      const row = within(section).getByText(label).closest(".row")!;
      expect(row.querySelector(".row-control")).toBeNull();
      return row.querySelector(".row-value")!;
    };
    const cases: [HTMLElement, string, string, boolean, boolean][] = [
      [earbuds, "Name", name, true, false],
      [earbuds, "Model", "Galaxy Buds3 Pro", false, false],
      [earbuds, "Identified by", "Samsung device ID", false, false],
      [earbuds, "Firmware", `${"R630XXU0AXK1".repeat(6)} / R630XXU0AXK2`, true, true],
      [computer, "Bluetooth", "bluez-dbus", false, false],
    ];
    for (const [section, label, text, selectable, wraps] of cases) {
      const shown = value(section, label);
      expect([label, shown.textContent, shown.getAttribute("title")]).toEqual([label, text, text]);
      expect([label, shown.classList.contains("selectable"), shown.classList.contains("wraps")]).toEqual([
        label,
        selectable,
        wraps,
      ]);
    }
  });

  it("without a selected device or capabilities: only the version, this computer and the notices", async () => {
    const snapshot = sampleSnapshot();
    snapshot.selected = null;
    snapshot.capabilities = null;
    await open("about", snapshot);
    const titles = screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent);
    expect(titles).toEqual(["This computer", "Open-source notices"]);
  });
});
