import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { createServices, ServicesProvider } from "../app/context";
import { useAction } from "../app/useAction";
import { createFakeBridge } from "../bridge/fake";
import { sampleDevice, sampleSnapshot } from "../dev/sample";
import { deferred } from "../test/render";
import type { Snapshot } from "../types";
import { batteryParts, ringTone } from "./battery";
import { BatteryView } from "./BatteryView";
import { EqualizerSelector } from "./EqualizerSelector";
import { HandoffPanel } from "./HandoffPanel";
import { ModeSelector } from "./ModeSelector";
import { SettingToggleRow } from "./SettingToggleRow";

function withServices(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const bridge = createFakeBridge("main", handlers);
  const services = createServices(bridge);
  const wrapper = ({ children }: { children: ReactNode }) => <ServicesProvider services={services}>{children}</ServicesProvider>;
  return { bridge, services, wrapper };
}

function renderWidget(node: ReactNode, handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const { bridge, services, wrapper } = withServices(handlers);
  return { bridge, services, ...render(node, { wrapper }) };
}

const snap = (patch: Partial<Snapshot> = {}): Snapshot => ({ ...sampleSnapshot(), ...patch });

describe("battery", () => {
  const battery = (patch: Partial<NonNullable<Snapshot["device"]>["battery"]>) => ({ ...sampleDevice().battery, ...patch });

  it.each([
    [{ left: 30 }, "medium"],
    [{ left: 31 }, "normal"],
    [{ left: 15 }, "low"],
    [{ left: 15, charging: { left: true, right: false, case: false } }, "normal"],
    [{ left: 5, charging: { left: true, right: false, case: false } }, "normal"],
    [{ left: null }, "muted"],
  ])("left part of %o has the %s ring", (patch, tone) => {
    expect(ringTone(batteryParts(battery(patch), true)[0]!)).toBe(tone);
  });

  it("a case level that is not current is last reported: muted, never red", () => {
    const parts = batteryParts(battery({ case: 10, caseIsCurrent: false }), true);
    expect(parts[2]).toMatchObject({ key: "case", level: 10, lastReported: true });
    expect(ringTone(parts[2]!)).toBe("muted");
    renderWidget(<BatteryView battery={battery({ case: 10, caseIsCurrent: false })} showCase />);
    const value = screen.getByText("10%");
    expect(value.classList.contains("is-last")).toBe(true);
    expect(value.classList.contains("is-low")).toBe(false);
    expect(screen.getByRole("meter", { name: "Case battery" }).getAttribute("aria-valuetext")).toBe(
      "10%, last reported; current charge unavailable",
    );
  });

  it("without a battery record every part reads Unavailable; the case only when asked", () => {
    renderWidget(<BatteryView battery={null} showCase={false} />);
    expect(screen.getAllByText("Unavailable")).toHaveLength(2);
  });
});

describe("ModeSelector and EqualizerSelector", () => {
  it("offers Adaptive only when it is not experimental or experiments are on", () => {
    const { unmount } = renderWidget(<ModeSelector snapshot={snap()} />);
    expect(screen.queryByRole("radio", { name: "Adaptive" })).toBeNull();
    unmount();
    const s = snap();
    renderWidget(<ModeSelector snapshot={{ ...s, settings: { ...s.settings, showExperimental: true } }} />);
    expect(screen.getByRole("radio", { name: "Adaptive" })).toBeTruthy();
  });

  it("a custom preset the model does not list adds Custom to the drop-down and the note to the full form", () => {
    const device = sampleDevice();
    const s = snap({ device: { ...device, settings: { ...device.settings, equalizer: "custom" } } });
    const { unmount } = renderWidget(<EqualizerSelector snapshot={s} compact />);
    const select = screen.getByRole("combobox", { name: "Equalizer" }) as HTMLSelectElement;
    expect(select.value).toBe("custom");
    expect([...select.options].map((o) => o.textContent)).toEqual([
      "Custom",
      "Normal",
      "Bass Boost",
      "Soft",
      "Dynamic",
      "Clear",
      "Treble Boost",
    ]);
    unmount();
    renderWidget(<EqualizerSelector snapshot={s} />);
    expect(screen.getByText("A custom curve set in another app is active. Choosing a preset replaces it.")).toBeTruthy();
  });
});

describe("SettingToggleRow", () => {
  it("touch lock is shown inverted: on when not locked; turning it off sends touchLock true", async () => {
    const device = sampleDevice();
    const { bridge } = renderWidget(
      <SettingToggleRow
        snapshot={snap({ device: { ...device, settings: { ...device.settings, touchLocked: false } } })}
        feature="touchLock"
        kind="touchLock"
        label="Touch controls"
        invert
      />,
      { set_setting: () => null },
    );
    const control = screen.getByRole("switch", { name: "Touch controls" });
    expect(control.getAttribute("aria-checked")).toBe("true");
    await act(async () => fireEvent.click(control));
    expect(bridge.calls).toEqual([{ command: "set_setting", args: { setting: { kind: "touchLock", value: true } } }]);
  });

  it("shows nothing for a feature the model lacks, and the confidence badge for one it has", () => {
    renderWidget(
      <>
        <SettingToggleRow snapshot={snap()} feature="sidetone" kind="sidetone" label="Sidetone" />
        <SettingToggleRow
          snapshot={snap()}
          feature="detectConversations"
          kind="detectConversations"
          label="Detect conversations"
        />
      </>,
    );
    expect(screen.queryByText("Sidetone")).toBeNull();
    expect(screen.getByText("Unverified").getAttribute("title")).toBe(
      "Based on community protocol research; not yet verified on this model's hardware.",
    );
  });
});

describe("HandoffPanel, full form", () => {
  it("while releasing both buttons are disabled and Release is loading", () => {
    renderWidget(<HandoffPanel snapshot={snap({ operation: "releasingToPhone" })} />);
    const connect = screen.getByRole("button", { name: "Connect to Computer" });
    const release = screen.getByRole("button", { name: "Release to Phone" });
    expect(connect.hasAttribute("disabled")).toBe(true);
    expect(release.getAttribute("aria-busy")).toBe("true");
    expect(connect.getAttribute("aria-busy")).toBeNull();
  });

  it("a system that cannot drop the link: Release disabled with the manual steps as tooltip", () => {
    const s = snap();
    renderWidget(
      <HandoffPanel
        snapshot={{ ...s, platform: { ...s.platform, bluetooth: { ...s.platform.bluetooth, canDisconnectLink: false } } }}
      />,
    );
    const release = screen.getByRole("button", { name: "Release to Phone" });
    expect(release.hasAttribute("disabled")).toBe(true);
    expect(release.getAttribute("title")).toBe("Disconnect the earbuds in Bluetooth settings.");
  });

  it("shows the outcome banner with Details that lists the steps; a failed connect stays when overtaken", () => {
    const handoff = {
      kind: "connectToComputer" as const,
      steps: [
        { id: "checkPaired" as const, state: { state: "done" as const } },
        { id: "connectLink" as const, state: { state: "failed" as const, detail: "device is busy" } },
        { id: "verifyLink" as const, state: { state: "skipped" as const, detail: "not reached" } },
      ],
      outcome: { kind: "connectFailed" as const, reason: "The earbuds didn't respond." },
    };
    renderWidget(<HandoffPanel snapshot={snap({ handoff })} />);
    const banner = screen.getByRole("alert");
    expect(banner.textContent).toContain("Couldn't connect.");
    expect(banner.textContent).toContain("The earbuds didn't respond.");
    expect(screen.queryByText("Find paired earbuds")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(screen.getByText("Find paired earbuds")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Failed" })).toBeTruthy();
    expect(screen.getByText("device is busy")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Hide details" })).toBeTruthy();
  });

  it("shows the suppression text when nothing runs", () => {
    renderWidget(<HandoffPanel snapshot={snap({ suppression: "manualDisconnect", link: "disconnected" })} />);
    expect(screen.getByText("Controls closed. Automatic reconnect resumes shortly.")).toBeTruthy();
  });
});

describe("action runner", () => {
  it("the first of two overlapping actions to finish keeps the second's busy key", async () => {
    const { wrapper } = withServices();
    const first = deferred<string>();
    const second = deferred<string>();
    const { result } = renderHook(() => useAction(), { wrapper });
    let firstDone!: Promise<string | undefined>;
    act(() => {
      firstDone = result.current.run("eq", () => first.promise);
    });
    act(() => {
      void result.current.run("mode", () => second.promise);
    });
    expect(result.current.running).toBe("mode");
    await act(async () => {
      first.resolve("ok");
      await firstDone;
    });
    expect(result.current.running).toBe("mode");
    await act(async () => second.resolve("ok"));
    expect(result.current.running).toBeNull();
  });

  it("a failure becomes an error toast: message as title, detail as body, and resolves to nothing", async () => {
    const { wrapper, services } = withServices();
    const { result } = renderHook(() => useAction(), { wrapper });
    let value: unknown = "unset";
    await act(async () => {
      value = await result.current.run("connect", () =>
        Promise.reject({ code: "timeout", message: "The connection timed out.", detail: "operation timed out" }),
      );
    });
    expect(value).toBeUndefined();
    expect(services.store.get().toasts).toEqual([
      { id: 1, tone: "error", title: "The connection timed out.", body: "operation timed out" },
    ]);
    await act(async () => {
      await result.current.run("refresh", () => Promise.reject(new Error("boom")));
    });
    expect(services.store.get().toasts[1]).toEqual({ id: 2, tone: "error", title: "Something went wrong.", body: "boom" });
  });
});
