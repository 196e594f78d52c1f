import { describe, expect, it } from "vitest";
import { createFakeBridge } from "../bridge/fake";
import { createCommands } from "../commands";
import { sampleSnapshot } from "../dev/sample";
import { deferred } from "../test/render";
import type { Snapshot } from "../types";
import { createAppStore } from "./appStore";
import { EVENT_NAME, startLoading } from "./loading";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup() {
  const reply = deferred<Snapshot | null>();
  const bridge = createFakeBridge("main", { get_snapshot: () => reply.promise });
  const store = createAppStore();
  return { reply, bridge, store, stop: startLoading(bridge, createCommands(bridge), store) };
}

describe("loading", () => {
  it("subscribes before reading the snapshot, replays what came meanwhile in order, then applies live", async () => {
    const { reply, bridge, store } = setup();
    await flush();
    expect(bridge.listenerCount(EVENT_NAME)).toBe(1);
    expect(bridge.calls.map((c) => c.command)).toEqual(["get_snapshot"]);

    // Arrive while the snapshot is being read: applied after it, in order.
    bridge.emit(EVENT_NAME, { type: "linkChanged", payload: "connecting" });
    bridge.emit(EVENT_NAME, { type: "operationChanged", payload: "connectingToComputer" });
    bridge.emit(EVENT_NAME, { type: "linkChanged", payload: "disconnecting" });
    expect(store.get().snapshot).toBeNull();

    reply.resolve({ ...sampleSnapshot(), link: "disconnected", operation: null });
    await flush();
    expect(store.get().snapshot?.link).toBe("disconnecting");
    expect(store.get().snapshot?.operation).toBe("connectingToComputer");

    bridge.emit(EVENT_NAME, { type: "linkChanged", payload: "connected" });
    expect(store.get().snapshot?.link).toBe("connected");
  });

  it("keeps waiting on a null reply", async () => {
    const { reply, bridge, store } = setup();
    await flush();
    bridge.emit(EVENT_NAME, { type: "linkChanged", payload: "connected" });
    reply.resolve(null);
    await flush();
    expect(store.get().snapshot).toBeNull();
    expect(store.get().loadError).toBeNull();
  });

  it.each([
    ["a plain text", "Command get_snapshot not found", "Command get_snapshot not found"],
    [
      "a ServiceError",
      { code: "internal", message: "The service stopped.", detail: null },
      "The service stopped.",
    ],
    ["anything else", 42, "Something went wrong."],
  ])("stores a load error for %s and never applies later events", async (_, failure, message) => {
    const { reply, bridge, store } = setup();
    await flush();
    reply.reject(failure);
    await flush();
    expect(store.get().loadError?.message).toBe(message);
    bridge.emit(EVENT_NAME, { type: "snapshot", payload: sampleSnapshot() });
    expect(store.get().snapshot).toBeNull();
  });

  it("applies nothing after stopping and removes the subscription", async () => {
    const { reply, bridge, store, stop } = setup();
    await flush();
    stop();
    expect(bridge.listenerCount(EVENT_NAME)).toBe(0);
    reply.resolve(sampleSnapshot());
    await flush();
    expect(store.get().snapshot).toBeNull();
  });

  it("removes a subscription that completes after stopping", async () => {
    const bridge = createFakeBridge("main", { get_snapshot: () => sampleSnapshot() });
    const store = createAppStore();
    const stop = startLoading(bridge, createCommands(bridge), store);
    stop();
    await flush();
    expect(bridge.listenerCount(EVENT_NAME)).toBe(0);
    expect(bridge.calls).toEqual([]);
  });
});
