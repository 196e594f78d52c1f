import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { emitEvent, renderWindow } from "../test/render";
import { snapshotFor } from "../test/models";
import type { Snapshot } from "../types";

async function open(page: string, snapshot: Snapshot) {
  const bridge = await renderWindow("main", snapshot, { set_setting: () => null });
  act(() => bridge.emit("buds://navigate", page));
  return bridge;
}
const sent = (bridge: Awaited<ReturnType<typeof open>>) =>
  bridge.calls.filter((c) => c.command === "set_setting").map((c) => c.args["setting"]);
const control = (name: string) => screen.queryByRole("slider", { name }) ?? screen.queryByLabelText(name);

// Which earbud settings each model shows on the Sound and Controls pages.
const SOUND_CONTROLS = [
  "ANC strength",
  "Ambient volume",
  "Noise control with one earbud",
  "Detect conversations",
  "Conversation timeout",
  "Customize ambient sound",
  "Hear your own voice",
  "Ambient sound during calls",
] as const;

describe("which settings each model shows", () => {
  it.each([
    ["buds2", false, []],
    ["buds3", false, ["Noise control with one earbud"]],
    ["buds3Pro", false, ["ANC strength", "Noise control with one earbud"]],
    [
      "buds4",
      false,
      ["Ambient volume", "Noise control with one earbud", "Customize ambient sound", "Hear your own voice", "Ambient sound during calls"],
    ],
    ["buds4Pro", false, [...SOUND_CONTROLS]],
  ] as const)("%s (experimental %s) on Sound: %o", async (model, experimental, shown) => {
    await open("sound", snapshotFor(model, experimental));
    for (const name of SOUND_CONTROLS) {
      expect(control(name) !== null, name).toBe((shown as readonly string[]).includes(name));
    }
    expect(screen.getByRole("radiogroup", { name: "Noise control" })).toBeTruthy();
    expect(screen.getAllByRole("radio", { name: /Normal/ }).length).toBeGreaterThan(0);
  });

  it("adaptive mode is experimental on the Buds3 Pro: offered only with experimental controls on", async () => {
    await open("sound", snapshotFor("buds3Pro"));
    expect(screen.queryByRole("radio", { name: "Adaptive" })).toBeNull();
    await open("sound", snapshotFor("buds3Pro", true));
    expect(screen.getAllByRole("radio", { name: "Adaptive" })).toHaveLength(1);
  });

  it("an experimental feature's row appears only with experimental controls on, with its badge", async () => {
    const snapshot = snapshotFor("buds4");
    snapshot.capabilities!.features.find((f) => f.feature === "sidetone")!.confidence = "experimental";
    const bridge = await open("sound", snapshot);
    expect(control("Hear your own voice")).toBeNull();
    emitEvent(bridge, "settingsChanged", { ...snapshot.settings, showExperimental: true });
    const row = screen.getByRole("switch", { name: "Hear your own voice" }).closest(".row") as HTMLElement;
    expect(within(row).getByText("Experimental")).toBeTruthy();
  });

  it("a connection-only model shows no sound or touch controls", async () => {
    const snapshot = snapshotFor("budsPro");
    await open("sound", snapshot);
    expect(screen.queryByRole("radiogroup")).toBeNull();
    expect(screen.queryByRole("slider")).toBeNull();
    expect(screen.queryByRole("switch")).toBeNull();
    await open("controls", snapshot);
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(screen.queryByRole("switch")).toBeNull();
  });

  it.each(["closed", "synchronizing", "opening"] as const)(
    "with the control %s both pages show their Connect banners",
    async (state) => {
      const snapshot = snapshotFor("buds4Pro");
      snapshot.control = { state };
      await open("sound", snapshot);
      expect(screen.getByText("Connect your earbuds to adjust sound")).toBeTruthy();
      expect(screen.queryByRole("slider")).toBeNull();
      await open("controls", snapshot);
      expect(screen.getAllByText("Connect your earbuds to change touch controls").length).toBeGreaterThan(0);
    },
  );
});

describe("Sound page", () => {
  it.each([
    ["ANC strength", 0, "1 of 5", 4, "5 of 5", "ancLevel"],
    ["Ambient volume", 0, "1 of 5", 4, "5 of 5", "ambientVolume"],
  ] as const)("%s runs from %s (%s) to %s (%s) and sends %s", async (name, min, minText, max, maxText, kind) => {
    const bridge = await open("sound", snapshotFor("buds4Pro"));
    const slider = screen.getByRole("slider", { name }) as HTMLInputElement;
    expect([Number(slider.min), Number(slider.max)]).toEqual([min, max]);
    fireEvent.change(slider, { target: { value: String(max) } });
    expect(slider.getAttribute("aria-valuetext")).toBe(maxText);
    fireEvent.pointerUp(slider);
    fireEvent.change(slider, { target: { value: String(min) } });
    expect(slider.getAttribute("aria-valuetext")).toBe(minText);
    fireEvent.keyUp(slider, { key: "ArrowLeft" });
    await act(async () => undefined);
    expect(sent(bridge)).toEqual([
      { kind, value: max },
      { kind, value: min },
    ]);
  });

  it("a drag let go off the slider sends once", async () => {
    const bridge = await open("sound", snapshotFor("buds4Pro"));
    const slider = screen.getByRole("slider", { name: "ANC strength" });
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: "0" } });
    fireEvent.pointerUp(document.body);
    fireEvent.blur(slider);
    await act(async () => undefined);
    expect(sent(bridge)).toEqual([{ kind: "ancLevel", value: 0 }]);
  });

  it("the Buds4 ambient volume runs from 1 of 3 to 3 of 3", async () => {
    await open("sound", snapshotFor("buds4"));
    const slider = screen.getByRole("slider", { name: "Ambient volume" }) as HTMLInputElement;
    expect(slider.max).toBe("2");
  });

  it("a drag released where it started sends nothing; a pending value shows in accent until confirmed", async () => {
    const snapshot = snapshotFor("buds4Pro");
    const bridge = await open("sound", snapshot);
    const slider = screen.getByRole("slider", { name: "ANC strength" }) as HTMLInputElement;
    const text = () => slider.parentElement!.querySelector(".level-slider-value")!;
    expect(slider.value).toBe("2");
    fireEvent.change(slider, { target: { value: "4" } });
    fireEvent.change(slider, { target: { value: "2" } });
    fireEvent.pointerUp(slider);
    fireEvent.blur(slider);
    expect(sent(bridge)).toEqual([]);

    const device = { ...snapshot.device!, pending: [{ setting: { kind: "ancLevel", value: 3 } }] };
    emitEvent(bridge, "deviceStateChanged", { device, capabilities: snapshot.capabilities, fields: ["pending"] });
    expect(slider.value).toBe("3");
    expect(text().textContent).toBe("4 of 5");
    expect(text().classList.contains("is-pending")).toBe(true);
    const confirmed = { ...device, pending: [], settings: { ...device.settings, ancLevel: 3 } };
    emitEvent(bridge, "deviceStateChanged", { device: confirmed, capabilities: snapshot.capabilities, fields: [] });
    expect(text().classList.contains("is-pending")).toBe(false);
    expect(slider.value).toBe("3");
  });

  it("an unknown level: the slider is disabled, reads — and Unknown", async () => {
    const snapshot = snapshotFor("buds4Pro");
    snapshot.device!.settings.ancLevel = null;
    await open("sound", snapshot);
    const slider = screen.getByRole("slider", { name: "ANC strength" }) as HTMLInputElement;
    expect(slider.disabled).toBe(true);
    expect(slider.getAttribute("aria-valuetext")).toBe("Unknown");
    expect(slider.parentElement!.textContent).toBe("—");
  });

  it("conversation timeout: shown while detection is on, sends the choice", async () => {
    const snapshot = snapshotFor("buds4Pro");
    const bridge = await open("sound", snapshot);
    fireEvent.click(screen.getByRole("radio", { name: "15 s" }));
    fireEvent.click(screen.getByRole("switch", { name: "Detect conversations" }));
    await act(async () => undefined);
    expect(sent(bridge)).toEqual([
      { kind: "detectConversationsDuration", value: 2 },
      { kind: "detectConversations", value: false },
    ]);
    const device = { ...snapshot.device!, settings: { ...snapshot.device!.settings, detectConversations: false } };
    emitEvent(bridge, "deviceStateChanged", { device, capabilities: snapshot.capabilities, fields: [] });
    expect(screen.queryByRole("radiogroup", { name: "Conversation timeout" })).toBeNull();
  });

  it("ambient customisation sends the whole record with one field changed", async () => {
    const bridge = await open("sound", snapshotFor("buds4"));
    fireEvent.change(screen.getByRole("combobox", { name: "Right level" }), { target: { value: "0" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Tone" }), { target: { value: "2" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Customize ambient sound" }), { target: { value: "off" } });
    await act(async () => undefined);
    expect(sent(bridge)).toEqual([
      { kind: "ambientCustom", value: { enabled: true, left: 1, right: 0, tone: 0 } },
      { kind: "ambientCustom", value: { enabled: true, left: 1, right: 2, tone: 2 } },
      { kind: "ambientCustom", value: { enabled: false, left: 1, right: 2, tone: 0 } },
    ]);
  });

  it("ambient customisation not reported: Unknown, disabled, the note; with enabled false only the first row", async () => {
    const snapshot = snapshotFor("buds4");
    snapshot.device!.settings.ambientCustom = null;
    const bridge = await open("sound", snapshot);
    const select = screen.getByRole("combobox", { name: "Customize ambient sound" }) as HTMLSelectElement;
    expect(select.disabled).toBe(true);
    expect(select.options[0]!.textContent).toBe("Unknown");
    expect(screen.getByText("Not reported by the earbuds")).toBeTruthy();
    const device = {
      ...snapshot.device!,
      settings: { ...snapshot.device!.settings, ambientCustom: { enabled: false, left: 0, right: 0, tone: 1 } },
    };
    emitEvent(bridge, "deviceStateChanged", { device, capabilities: snapshot.capabilities, fields: [] });
    expect(screen.queryByRole("combobox", { name: "Left level" })).toBeNull();
    expect((screen.getByRole("combobox", { name: "Customize ambient sound" }) as HTMLSelectElement).value).toBe("off");
  });

  it("each toggle sends its kind", async () => {
    const bridge = await open("sound", snapshotFor("buds4Pro"));
    for (const name of ["Noise control with one earbud", "Hear your own voice", "Ambient sound during calls"]) {
      fireEvent.click(screen.getByRole("switch", { name }));
    }
    await act(async () => undefined);
    expect(sent(bridge)).toEqual([
      { kind: "noiseControlOneEarbud", value: true },
      { kind: "sidetone", value: true },
      { kind: "ambientDuringCalls", value: false },
    ]);
  });
});

describe("Controls page", () => {
  it("the touch switch is on when unlocked and sends the lock; each side sends the pair with that side changed", async () => {
    const bridge = await open("controls", snapshotFor("buds4Pro"));
    const touch = screen.getByRole("switch", { name: "Touch controls" });
    expect(touch.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(touch);
    fireEvent.change(screen.getByRole("combobox", { name: "right touch and hold" }), { target: { value: "spotify" } });
    await act(async () => undefined);
    expect(sent(bridge)).toEqual([
      { kind: "touchLock", value: true },
      { kind: "touchHold", value: { left: "noiseControl", right: "spotify" } },
    ]);
  });

  it("an action the model's list lacks still shows on its side; Applying… while pending", async () => {
    const snapshot = snapshotFor("buds4");
    snapshot.device!.settings.touchHold = { left: "other", right: "volume" };
    snapshot.device!.pending = [{ setting: { kind: "touchHold", value: { left: "other", right: "spotify" } } }];
    await open("controls", snapshot);
    const left = screen.getByRole("combobox", { name: "left touch and hold" }) as HTMLSelectElement;
    expect(left.selectedOptions[0]!.textContent).toBe("Custom (set on phone)");
    const right = screen.getByRole("combobox", { name: "right touch and hold" }) as HTMLSelectElement;
    expect([...right.options].map((o) => o.value)).toEqual(["voiceAssistant", "noiseControl", "volume", "spotify"]);
    expect(screen.getAllByText("Applying…")).toHaveLength(2);
  });

  it("unknown actions: both drop-downs disabled", async () => {
    const snapshot = snapshotFor("buds2");
    snapshot.device!.settings.touchHold = null;
    await open("controls", snapshot);
    for (const side of ["left", "right"]) {
      expect((screen.getByRole("combobox", { name: `${side} touch and hold` }) as HTMLSelectElement).disabled).toBe(true);
    }
  });
});
