import { act, render } from "@testing-library/react";
import { App } from "../app/App";
import { createFakeBridge, type FakeBridge } from "../bridge/fake";
import type { Snapshot } from "../types";

/** Renders one window's application over a fake bridge that answers get_snapshot. */
export async function renderWindow(
  label: string,
  snapshot: Snapshot,
  handlers: Record<string, (args: Record<string, unknown>) => unknown> = {},
): Promise<FakeBridge & { result: ReturnType<typeof render> }> {
  const bridge = createFakeBridge(label, { get_snapshot: () => snapshot, ...handlers });
  let result!: ReturnType<typeof render>;
  await act(async () => {
    result = render(<App bridge={bridge} />);
  });
  return Object.assign(bridge, { result });
}

/** An event as the program sends it on "buds://event". */
export function emitEvent(bridge: FakeBridge, type: string, payload: unknown) {
  act(() => bridge.emit("buds://event", { type, payload }));
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A media query whose result the test switches. */
export function fakeMatchMedia(initial: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initial,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
  return {
    set(matches: boolean) {
      query.matches = matches;
      for (const listener of [...listeners]) listener();
    },
  };
}
