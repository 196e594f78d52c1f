import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { sampleDevice, sampleSnapshot } from "../dev/sample";
import { deferred, emitEvent, renderWindow } from "../test/render";
import type { HandoffOutcome, Snapshot } from "../types";

const snap = (patch: Partial<Snapshot> = {}): Snapshot => ({ ...sampleSnapshot(), ...patch });
const closed = (): Partial<Snapshot> => ({ link: "disconnected", control: { state: "closed" }, device: null, capabilities: null });
const commandsCalled = (bridge: { calls: { command: string; args: unknown }[] }) =>
  bridge.calls.filter((c) => c.command !== "get_snapshot");

describe("quick panel layout", () => {
  it("live: battery rings with the levels, mode tiles and the equaliser", async () => {
    await renderWindow("quick", snap());
    const battery = screen.getByRole("region", { name: "Battery levels" });
    const meters = within(battery).getAllByRole("meter");
    expect(meters.map((m) => m.getAttribute("aria-valuetext"))).toEqual(["82%", "77%", "54%"]);
    expect(screen.getByRole("radio", { name: /ANC/ }).getAttribute("aria-checked")).toBe("true");
    // Adaptive is experimental on this model and experiments are off.
    expect(screen.queryByRole("radio", { name: /Adaptive/ })).toBeNull();
    expect((screen.getByRole("combobox", { name: "Equalizer" }) as HTMLSelectElement).value).toBe("normal");
    expect(screen.getByRole("button", { name: "Release to Phone" })).toBeTruthy();
  });

  it("controls closed: dashed rings reading —, the sound placeholders and Connect", async () => {
    await renderWindow("quick", snap(closed()));
    const meters = within(screen.getByRole("region", { name: "Battery levels" })).getAllByRole("meter");
    expect(meters).toHaveLength(3);
    for (const meter of meters) expect(meter.getAttribute("aria-valuetext")).toBe("Unavailable");
    expect(screen.getAllByLabelText("Unavailable")).toHaveLength(3);
    expect(document.querySelectorAll('.battery-ring-track[stroke-dasharray="2 4"]')).toHaveLength(3);
    expect(screen.getByText("Connect to adjust your sound")).toBeTruthy();
    expect(screen.getByText("—", { selector: ".quick-eq-empty span" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Connect to Computer" }).hasAttribute("disabled")).toBe(false);
  });

  it("adapter off: the compact adapter line, no battery, placeholders and a disabled Connect", async () => {
    const bridge = await renderWindow("quick", snap({ ...closed(), adapter: { state: "poweredOff" } }));
    const line = document.querySelector(".adapter-line") as HTMLElement;
    expect(line.textContent).toBe("Bluetooth is offSettings");
    expect(screen.queryByRole("region", { name: "Battery levels" })).toBeNull();
    expect(screen.getByText("Connect to adjust your sound")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Connect to Computer" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(within(line).getByRole("button", { name: "Settings" }));
    expect(commandsCalled(bridge)[0]).toEqual({ command: "open_system_settings", args: { pane: "bluetooth" } });
  });

  it.each([
    ["unknown", "Waiting for Bluetooth…", "privacy"],
    ["unauthorized", "Bluetooth access required", "privacy"],
    ["unavailable", "Bluetooth unavailable", "bluetooth"],
  ] as const)("adapter %s: the line reads %s and Settings opens %s", async (state, text, pane) => {
    const adapter = state === "unavailable" ? { state, detail: "no adapter" } : { state };
    const bridge = await renderWindow("quick", snap({ adapter }));
    const line = document.querySelector(".adapter-line") as HTMLElement;
    expect(within(line).getByText(text).getAttribute("title")).toBe(state === "unavailable" ? "no adapter" : null);
    fireEvent.click(within(line).getByRole("button", { name: "Settings" }));
    expect(commandsCalled(bridge)).toEqual([{ command: "open_system_settings", args: { pane } }]);
  });

  it("no earbuds and the adapter on: the banner and its two buttons, then the footer", async () => {
    const bridge = await renderWindow("quick", snap({ ...closed(), devices: [], selected: null }), {
      refresh_devices: () => null,
    });
    expect(screen.getByText("No Galaxy Buds found")).toBeTruthy();
    expect(screen.getByText("Already paired? Refresh to read this computer's paired devices again.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Connect to Computer/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Bluetooth settings" }));
    await act(async () => fireEvent.click(screen.getByText("Refresh devices", { selector: ".banner .btn-label" })));
    expect(commandsCalled(bridge).map((c) => c.command)).toEqual(["open_system_settings", "refresh_devices"]);
  });

  it("during Connect to Computer: reading placeholder and a Connecting… button", async () => {
    await renderWindow("quick", snap({ ...closed(), operation: "connectingToComputer", link: "connecting" }));
    expect(screen.getByText("Reading earbud controls…")).toBeTruthy();
    const button = screen.getByRole("button", { name: "Connecting…" });
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe("true");
  });

  it("header and footer buttons call the window commands", async () => {
    const bridge = await renderWindow("quick", snap());
    fireEvent.click(screen.getByRole("button", { name: "Open Corvane" }));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Quit Corvane" }));
    expect(commandsCalled(bridge)).toEqual([
      { command: "show_main_window", args: { page: null } },
      { command: "show_main_window", args: { page: "settings" } },
      { command: "quit_app", args: {} },
    ]);
  });

  it("Escape hides the panel from any focused element", async () => {
    const bridge = await renderWindow("quick", snap());
    const select = screen.getByRole("combobox", { name: "Equalizer" });
    select.focus();
    fireEvent.keyDown(select, { key: "Escape" });
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.keyDown(document.body, { key: "Enter" });
    expect(commandsCalled(bridge)).toEqual([
      { command: "hide_quick_panel", args: {} },
      { command: "hide_quick_panel", args: {} },
    ]);
  });
});

describe("quick panel actions", () => {
  it("choosing ANC: busy while the command runs, Applying… while pending, checked when confirmed", async () => {
    const reply = deferred<null>();
    const start = { ...sampleDevice(), settings: { ...sampleDevice().settings, listeningMode: "ambient" as const } };
    const bridge = await renderWindow("quick", snap({ device: start }), { set_setting: () => reply.promise });
    fireEvent.click(screen.getByRole("radio", { name: /ANC/ }));
    expect(commandsCalled(bridge)).toEqual([
      { command: "set_setting", args: { setting: { kind: "listeningMode", value: "anc" } } },
    ]);
    const group = screen.getByRole("radiogroup", { name: "Noise control" });
    expect(group.getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("radio", { name: /ANC/ }).hasAttribute("disabled")).toBe(true);

    emitEvent(bridge, "deviceStateChanged", {
      device: { ...start, pending: [{ setting: { kind: "listeningMode", value: "anc" } }] },
      capabilities: sampleSnapshot().capabilities,
      fields: ["pending"],
    });
    await act(async () => reply.resolve(null));
    expect(screen.getByText("Applying…")).toBeTruthy();
    expect(screen.getByRole("radio", { name: /ANC/ }).getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("radio", { name: /ANC/ }).getAttribute("aria-checked")).toBe("false");

    emitEvent(bridge, "deviceStateChanged", {
      device: { ...start, settings: { ...start.settings, listeningMode: "anc" } },
      capabilities: sampleSnapshot().capabilities,
      fields: ["listeningMode", "pending"],
    });
    expect(screen.queryByText("Applying…")).toBeNull();
    expect(screen.getByRole("radio", { name: /ANC/ }).getAttribute("aria-checked")).toBe("true");
    expect(group.getAttribute("aria-busy")).toBeNull();
  });

  it("a failed refresh: the button is busy while it runs, then the error toast shows the message", async () => {
    const reply = deferred<null>();
    await renderWindow("quick", snap(), { refresh_devices: () => reply.promise });
    const button = screen.getByRole("button", { name: "Refresh devices" });
    fireEvent.click(button);
    expect(button.getAttribute("aria-busy")).toBe("true");
    await act(async () =>
      reply.reject({
        code: "busy",
        message: "Another connection operation is still running. Try again in a moment.",
        detail: null,
      }),
    );
    expect(button.getAttribute("aria-busy")).toBeNull();
    const toast = screen.getByRole("alert");
    expect(toast.textContent).toBe("Another connection operation is still running. Try again in a moment.");
  });

  it("a failed connect shows Couldn't connect. with its details, until a working connection overtakes it", async () => {
    const outcome: HandoffOutcome = {
      kind: "connectFailed",
      reason: "The earbuds didn't respond. They may be in the case, out of range, or in use by another device.",
    };
    const bridge = await renderWindow("quick", snap(closed()), { connect_to_computer: () => outcome });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect to Computer" })));
    const line = screen.getByRole("alert");
    expect(line.textContent).toContain("Couldn't connect.");
    expect(line.getAttribute("title")).toBe(outcome.reason);
    fireEvent.click(within(line).getByRole("button", { name: "Details" }));
    expect(commandsCalled(bridge).at(-1)).toEqual({ command: "show_main_window", args: { page: "dashboard" } });

    emitEvent(bridge, "linkChanged", "connected");
    emitEvent(bridge, "controlChanged", { state: "open" });
    expect(screen.queryByText("Couldn't connect.")).toBeNull();
  });

  it("offers Release while connected and reads Releasing… during the release", async () => {
    const bridge = await renderWindow("quick", snap());
    expect(screen.getByRole("button", { name: "Release to Phone" })).toBeTruthy();
    emitEvent(bridge, "operationChanged", "releasingToPhone");
    expect(screen.getByRole("button", { name: "Releasing…" }).hasAttribute("disabled")).toBe(true);
    emitEvent(bridge, "operationChanged", null);
    emitEvent(bridge, "linkChanged", "disconnected");
    expect(screen.getByRole("button", { name: "Connect to Computer" })).toBeTruthy();
  });
});
