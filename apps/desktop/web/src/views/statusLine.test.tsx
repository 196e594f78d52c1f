import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sampleSnapshot } from "../dev/sample";
import type { Snapshot } from "../types";
import { StatusLine } from "./StatusLine";
import { PULSE_HALF_PERIOD_MS } from "./usePulse";

const reading = (): Snapshot => ({ ...sampleSnapshot(), control: { state: "opening" } });

describe("the status line's busy dot", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  const dot = (container: HTMLElement) => container.querySelector(".status-dot")!;
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  it("goes faint and back every 2 s, one change a second and nothing in between", () => {
    const { container } = render(<StatusLine snapshot={reading()} />);
    expect(container.querySelector(".status-line")!.getAttribute("data-tone")).toBe("busy");
    const seen: (string | null)[] = [];
    for (let t = 0; t < 4 * PULSE_HALF_PERIOD_MS; t += 100) {
      seen.push(dot(container).getAttribute("data-pulse"));
      advance(100);
    }
    const changes = seen.filter((value, i) => i > 0 && value !== seen[i - 1]).length;
    expect(changes).toBe(3);
    expect(seen.slice(0, 10).every((value) => value === null)).toBe(true);
    expect(seen.slice(10, 20).every((value) => value === "faint")).toBe(true);
    // A timer, not an animation the engine would draw a frame for at every refresh.
    expect(vi.getTimerCount()).toBe(1);
  });

  it("stays still, with no timer, for every other tone, and stops when the status settles", () => {
    const { container, rerender } = render(<StatusLine snapshot={sampleSnapshot()} />);
    expect(container.querySelector(".status-line")!.getAttribute("data-tone")).toBe("ok");
    expect(vi.getTimerCount()).toBe(0);

    rerender(<StatusLine snapshot={reading()} />);
    advance(PULSE_HALF_PERIOD_MS);
    expect(dot(container).getAttribute("data-pulse")).toBe("faint");
    rerender(<StatusLine snapshot={sampleSnapshot()} />);
    expect(dot(container).getAttribute("data-pulse")).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
    // Busy again: it starts from full strength.
    rerender(<StatusLine snapshot={reading()} />);
    expect(dot(container).getAttribute("data-pulse")).toBeNull();
  });

  it("rests while the window is hidden, which draws nothing", () => {
    const { container } = render(<StatusLine snapshot={reading()} />);
    const visibility = (state: DocumentVisibilityState) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
      act(() => void document.dispatchEvent(new Event("visibilitychange")));
    };
    advance(PULSE_HALF_PERIOD_MS);
    visibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    expect(dot(container).getAttribute("data-pulse")).toBeNull();
    visibility("visible");
    advance(PULSE_HALF_PERIOD_MS);
    expect(dot(container).getAttribute("data-pulse")).toBe("faint");
  });
});
