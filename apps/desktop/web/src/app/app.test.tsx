import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { sampleSnapshot } from "../dev/sample";
import { deferred, emitEvent, fakeMatchMedia, renderWindow } from "../test/render";
import type { Snapshot } from "../types";

const withTheme = (theme: Snapshot["settings"]["theme"]): Snapshot => ({
  ...sampleSnapshot(),
  settings: { ...sampleSnapshot().settings, theme },
});

describe("window start-up", () => {
  it.each([
    ["quick", "Open Corvane"],
    ["main", "Sections"],
    ["settings-window", "Sections"],
  ])("label %s renders its application", async (label, landmark) => {
    await renderWindow(label, sampleSnapshot());
    expect(screen.getAllByLabelText(landmark).length).toBeGreaterThan(0);
  });

  it("shows the spinner until the snapshot arrives, then the content", async () => {
    const reply = deferred<Snapshot>();
    await renderWindow("quick", sampleSnapshot(), { get_snapshot: () => reply.promise });
    expect(screen.getByRole("img", { name: "Loading" })).toBeTruthy();
    await act(async () => reply.resolve(sampleSnapshot()));
    expect(screen.queryByRole("img", { name: "Loading" })).toBeNull();
    expect(screen.getByText("Galaxy Buds3 Pro")).toBeTruthy();
  });

  it("shows Couldn't start with the message when the first load fails", async () => {
    await renderWindow("quick", sampleSnapshot(), {
      get_snapshot: () => {
        throw { code: "internal", message: "The service is not running.", detail: null };
      },
    });
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Couldn't start");
    expect(alert.textContent).toContain("The service is not running.");
  });
});

describe("theme", () => {
  const dark = () => document.documentElement.classList.contains("dark");

  it("follows the system while the setting is system, and the setting when it changes", async () => {
    const media = fakeMatchMedia(false);
    const bridge = await renderWindow("main", withTheme("system"));
    expect(dark()).toBe(false);
    act(() => media.set(true));
    expect(dark()).toBe(true);
    emitEvent(bridge, "settingsChanged", withTheme("light").settings);
    expect(dark()).toBe(false);
    emitEvent(bridge, "settingsChanged", withTheme("dark").settings);
    act(() => media.set(false));
    expect(dark()).toBe(true);
  });

  it("stays light in a dark system when the setting says light", async () => {
    fakeMatchMedia(true);
    await renderWindow("quick", withTheme("light"));
    expect(dark()).toBe(false);
  });
});

describe("toasts on screen", () => {
  it("the quick panel shows only the newest toast, without body, the full text as tooltip", async () => {
    const bridge = await renderWindow("quick", sampleSnapshot());
    emitEvent(bridge, "notice", { kind: "suggestConnect", app: "Webex" });
    emitEvent(bridge, "notice", { kind: "lowBattery", part: "case", level: 12 });
    const toasts = screen.getAllByRole("status").filter((el) => el.classList.contains("toast"));
    expect(toasts).toHaveLength(1);
    expect(toasts[0]!.textContent).toBe("Charging case battery low");
    expect(toasts[0]!.getAttribute("title")).toBe("Charging case battery low\n12% remaining.");
  });

  it("the main window shows them all with bodies; Dismiss removes one", async () => {
    const bridge = await renderWindow("main", sampleSnapshot());
    emitEvent(bridge, "notice", { kind: "suggestConnect", app: "Zoom" });
    emitEvent(bridge, "error", { code: "timeout", message: "The connection timed out.", detail: "x" });
    expect(screen.getByText("Use Connect to Computer to switch your earbuds here.")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("The connection timed out.");
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[0]!);
    expect(screen.queryByText("Zoom started")).toBeNull();
  });
});

describe("main window", () => {
  it("follows buds://navigate to a page", async () => {
    const bridge = await renderWindow("main", sampleSnapshot());
    expect(screen.getByRole("button", { name: "Dashboard" }).getAttribute("aria-current")).toBe("page");
    act(() => bridge.emit("buds://navigate", "settings"));
    expect(screen.getByRole("button", { name: "Settings" }).getAttribute("aria-current")).toBe("page");
    act(() => bridge.emit("buds://navigate", "nowhere"));
    expect(screen.getByRole("button", { name: "Settings" }).getAttribute("aria-current")).toBe("page");
  });

  it("a name cut short in the sidebar, the Dashboard's title and the quick panel is whole in their tooltips", async () => {
    const snapshot = sampleSnapshot();
    const name = `Anna's Galaxy Buds of unknown make ${"W".repeat(200)}`;
    snapshot.devices[0] = { ...snapshot.devices[0]!, name, modelName: null };
    const main = (await renderWindow("main", snapshot)).result.container;
    const quick = (await renderWindow("quick", snapshot)).result.container;
    const shown = [main.querySelector(".sidebar-name")!, main.querySelector("h1")!, quick.querySelector(".quick-name")!];
    expect(shown.map((e) => [e.textContent, e.getAttribute("title")])).toEqual([
      [name, name],
      [name, name],
      [name, name],
    ]);
  });

  it("starts each page at its top, and keeps the place while the page stays", async () => {
    const bridge = await renderWindow("main", sampleSnapshot());
    const content = bridge.result.container.querySelector<HTMLElement>("main.main-content")!;
    content.scrollTop = 271;
    fireEvent.click(screen.getByRole("button", { name: "About" }));
    expect(content.scrollTop).toBe(0);

    content.scrollTop = 153;
    act(() => bridge.emit("buds://navigate", "connections"));
    expect(screen.getByRole("button", { name: "Connections" }).getAttribute("aria-current")).toBe("page");
    expect(content.scrollTop).toBe(0);

    // A new snapshot or a click on the page already shown changes no page.
    content.scrollTop = 90;
    emitEvent(bridge, "settingsChanged", withTheme("dark").settings);
    fireEvent.click(screen.getByRole("button", { name: "Connections" }));
    expect(content.scrollTop).toBe(90);
  });
});
