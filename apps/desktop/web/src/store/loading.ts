import type { Bridge } from "../bridge/bridge";
import type { Commands } from "../commands";
import { normalizeError } from "../errors";
import type { AppEvent, Snapshot } from "../types";
import type { AppStore } from "./appStore";

export const EVENT_NAME = "buds://event";

/**
 * Subscribes first, buffers what arrives, reads the snapshot once, replays the
 * buffer over it and then applies events as they come. Returns the stop
 * function: after it nothing more is applied and the subscription goes.
 */
export function startLoading(bridge: Bridge, commands: Commands, store: AppStore): () => void {
  let stopped = false;
  let live = false;
  let failed = false;
  let unlisten: (() => void) | null = null;
  const buffer: AppEvent[] = [];

  const onEvent = (payload: unknown) => {
    if (stopped || failed || !isEvent(payload)) return;
    if (live) store.applyEvent(payload);
    else buffer.push(payload);
  };

  // A failed load is final: the subscription may stay, but nothing is applied.
  const fail = (error: unknown) => {
    if (stopped) return;
    failed = true;
    buffer.length = 0;
    store.setLoadError(normalizeError(error));
  };

  bridge.listen(EVENT_NAME, onEvent).then(
    (remove) => {
      if (stopped) {
        remove();
        return;
      }
      unlisten = remove;
      commands.snapshot().then((snapshot: Snapshot | null) => {
        if (stopped || snapshot === null || snapshot === undefined) return;
        store.setSnapshot(snapshot);
        for (const event of buffer.splice(0)) store.applyEvent(event);
        live = true;
      }, fail);
    },
    fail,
  );

  return () => {
    stopped = true;
    buffer.length = 0;
    unlisten?.();
    unlisten = null;
  };
}

function isEvent(value: unknown): value is AppEvent {
  return value !== null && typeof value === "object" && typeof (value as { type?: unknown }).type === "string";
}
