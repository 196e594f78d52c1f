import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { sampleSnapshot } from "../dev/sample";
import { deferred, emitEvent, renderWindow } from "../test/render";
import type { HandoffProgress, Snapshot } from "../types";
import { firmwareText } from "./Dashboard";

const sections = () => screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent);

describe("Dashboard", () => {
  it("with the controls open: name, status, hand-off, battery, noise control, equaliser, firmware", async () => {
    await renderWindow("main", sampleSnapshot());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Galaxy Buds3 Pro");
    expect(screen.getByRole("button", { name: "Connect to Computer" })).toBeTruthy();
    expect(sections()).toEqual(["Battery", "Noise control", "Equalizer"]);
    expect(screen.getByRole("meter", { name: "Left battery" }).getAttribute("aria-valuenow")).toBe("82");
    expect(screen.getByText("Firmware R630XXU0AXK1")).toBeTruthy();
  });

  it("controls closed without capabilities: every battery part Unavailable, the hint, no sound sections", async () => {
    const snapshot = sampleSnapshot();
    snapshot.control = { state: "closed" };
    snapshot.capabilities = null;
    await renderWindow("main", snapshot);
    expect(screen.getAllByText("Unavailable")).toHaveLength(3);
    expect(screen.getByText("Battery levels appear once the earbud controls are connected.")).toBeTruthy();
    expect(sections()).toEqual(["Battery"]);
  });

  it("adapter off and nothing selected: only the header and the adapter notice", async () => {
    const snapshot = sampleSnapshot();
    snapshot.adapter = { state: "poweredOff" };
    snapshot.selected = null;
    await renderWindow("main", snapshot);
    expect(screen.queryByText("No Galaxy Buds found")).toBeNull();
    expect(screen.queryAllByRole("heading", { level: 2 })).toHaveLength(0);
    expect(screen.getAllByText("Bluetooth is off").length).toBeGreaterThan(0);
  });

  it("nothing selected with the adapter on: the banner whose Refresh runs refresh_devices", async () => {
    const snapshot = sampleSnapshot();
    snapshot.selected = null;
    const reply = deferred<null>();
    const bridge = await renderWindow("main", snapshot, { refresh_devices: () => reply.promise });
    expect(screen.getByText("No Galaxy Buds found")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(bridge.calls.at(-1)!.command).toBe("refresh_devices");
    expect(screen.getByRole("button", { name: "Refresh" }).getAttribute("aria-busy")).toBe("true");
    // The header's button has a runner of its own.
    expect(screen.getByRole("button", { name: "Refresh devices" }).getAttribute("aria-busy")).toBeNull();
    await act(async () => reply.resolve(null));
  });

  it("the unsupported control's reason under the hand-off panel", async () => {
    const snapshot = sampleSnapshot();
    snapshot.control = { state: "unsupported", reason: "This model offers no controls." };
    await renderWindow("main", snapshot);
    expect(screen.getAllByText("This model offers no controls.").length).toBeGreaterThan(0);
  });

  it("follows Connect to Computer step by step to its outcome", async () => {
    const snapshot = sampleSnapshot();
    snapshot.link = "disconnected";
    snapshot.control = { state: "closed" };
    const bridge = await renderWindow("main", snapshot);
    const progress = (states: string[], outcome: HandoffProgress["outcome"]): HandoffProgress => ({
      kind: "connectToComputer",
      steps: (["checkPaired", "connectLink", "openControl"] as const).map((id, i) => ({
        id,
        state: { state: states[i] } as HandoffProgress["steps"][number]["state"],
      })),
      outcome,
    });
    emitEvent(bridge, "operationChanged", "connectingToComputer");
    emitEvent(bridge, "handoffProgress", progress(["done", "running", "pending"], null));
    expect(screen.getByRole("img", { name: "Done" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "In progress" })).toBeTruthy();
    expect(screen.getByText("Connect Bluetooth audio")).toBeTruthy();
    emitEvent(bridge, "handoffProgress", progress(["done", "done", "done"], { kind: "connected", control: true, controlError: null }));
    emitEvent(bridge, "operationChanged", null);
    expect(screen.getByText("Connected to this computer.")).toBeTruthy();
  });

  it.each([
    [{ left: "A1", right: "A1" }, "Firmware A1"],
    [{ left: "A1", right: "B2" }, "Firmware A1 / B2"],
    [{ left: null, right: "B2" }, "Firmware — / B2"],
    [{ left: "A1", right: null }, "Firmware A1"],
    [{ left: null, right: null }, null],
    [null, null],
  ])("firmware %o reads %s", (firmware, text) => {
    expect(firmwareText(firmware)).toBe(text);
  });
});

describe("main window frame", () => {
  it("before the first snapshot the sidebar reads Corvane without status and the content spins", async () => {
    const reply = deferred<Snapshot>();
    await renderWindow("main", sampleSnapshot(), { get_snapshot: () => reply.promise });
    const nav = screen.getByRole("navigation", { name: "Sections" });
    expect(nav.querySelector(".sidebar-name")!.textContent).toBe("Corvane");
    expect(nav.querySelector(".sidebar-status")).toBeNull();
    expect(screen.getByRole("img", { name: "Loading" })).toBeTruthy();
    await act(async () => reply.resolve(sampleSnapshot()));
    expect(nav.querySelector(".sidebar-name")!.textContent).toBe("Galaxy Buds3 Pro");
  });

  it("every sidebar button opens its page, marked current, with the label as tooltip", async () => {
    await renderWindow("main", sampleSnapshot());
    const titles: Record<string, string> = {
      Dashboard: "Galaxy Buds3 Pro",
      Sound: "Sound",
      Controls: "Touch controls",
      Connections: "Connections",
      Automation: "Automation",
      Settings: "Settings",
      About: "About Corvane",
    };
    for (const [label, title] of Object.entries(titles)) {
      const button = screen.getByRole("button", { name: label });
      expect(button.getAttribute("title")).toBe(label);
      fireEvent.click(button);
      expect(button.getAttribute("aria-current")).toBe("page");
      expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(title);
    }
  });

  it("a page starts afresh each time: the meeting-app text typed is gone after leaving", async () => {
    const snapshot = sampleSnapshot();
    snapshot.settings.automation.suggestOnMeetingApps = true;
    const bridge = await renderWindow("main", snapshot);
    act(() => bridge.emit("buds://navigate", "automation"));
    fireEvent.change(screen.getByRole("textbox", { name: "Meeting app names" }), { target: { value: "Slack" } });
    act(() => bridge.emit("buds://navigate", "settings"));
    act(() => bridge.emit("buds://navigate", "automation"));
    expect((screen.getByRole("textbox", { name: "Meeting app names" }) as HTMLInputElement).value).toBe(
      "zoom.us, Microsoft Teams, Webex",
    );
  });
});
