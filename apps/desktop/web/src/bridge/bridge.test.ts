import { describe, expect, it, vi } from "vitest";
import { bridgeFromQt, connectQtBridge, type QtBridgeObject } from "./bridge";

function qtObject(reply: (name: string, argsJson: string) => string) {
  let signal: ((name: string, payloadJson: string) => void) | null = null;
  const object: QtBridgeObject = {
    label: "quick",
    invoke: vi.fn((name: string, argsJson: string, callback: (replyJson: string) => void) => {
      queueMicrotask(() => callback(reply(name, argsJson)));
    }),
    event: {
      connect: (handler) => {
        signal = handler;
      },
      disconnect: () => {
        signal = null;
      },
    },
  };
  return { object, fire: (name: string, payloadJson: string) => signal?.(name, payloadJson) };
}

describe("bridge over the Qt channel object", () => {
  it("sends the arguments as JSON text and resolves with ok, rejects with err", async () => {
    const { object } = qtObject((name, argsJson) =>
      name === "select_device"
        ? JSON.stringify({ err: { code: "deviceNotFound", message: "The earbuds were not found.", detail: null } })
        : JSON.stringify({ ok: { echoed: JSON.parse(argsJson) } }),
    );
    const bridge = bridgeFromQt(object);
    expect(bridge.label).toBe("quick");
    await expect(bridge.invoke("set_setting", { setting: { kind: "sidetone", value: true } })).resolves.toEqual({
      echoed: { setting: { kind: "sidetone", value: true } },
    });
    await expect(bridge.invoke("get_snapshot")).resolves.toEqual({ echoed: {} });
    await expect(bridge.invoke("select_device", { id: "x" })).rejects.toMatchObject({ code: "deviceNotFound" });
  });

  it("treats a null reply as a success and unreadable text as a failure", async () => {
    const replies = ['{"ok":null}', "not json", "{}"];
    const { object } = qtObject(() => replies.shift()!);
    const bridge = bridgeFromQt(object);
    await expect(bridge.invoke("refresh_devices")).resolves.toBeNull();
    await expect(bridge.invoke("refresh_devices")).rejects.toBeInstanceOf(Error);
    await expect(bridge.invoke("refresh_devices")).rejects.toBeInstanceOf(Error);
  });

  it("delivers parsed payloads of the named event only, until unlistened", async () => {
    const { object, fire } = qtObject((name) => (name.startsWith("plugin:event|") ? '{"ok":null}' : "{}"));
    const bridge = bridgeFromQt(object);
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("buds://event", (p) => seen.push(p));
    const other: unknown[] = [];
    await bridge.listen("buds://navigate", (p) => other.push(p));
    fire("buds://event", '{"type":"linkChanged","payload":"connected"}');
    fire("buds://navigate", '"settings"');
    fire("buds://event", "{broken");
    unlisten();
    fire("buds://event", '{"type":"linkChanged","payload":"disconnected"}');
    expect(seen).toEqual([{ type: "linkChanged", payload: "connected" }]);
    expect(other).toEqual(["settings"]);
  });

  it("subscribes the window once per name and drops it with the last handler", async () => {
    const { object } = qtObject(() => '{"ok":null}');
    const bridge = bridgeFromQt(object);
    const first = await bridge.listen("buds://event", () => undefined);
    const second = await bridge.listen("buds://event", () => undefined);
    const calls = () => vi.mocked(object.invoke).mock.calls.map(([name, args]) => [name, args]);
    expect(calls()).toEqual([["plugin:event|listen", '{"event":"buds://event"}']]);
    first();
    first();
    expect(calls()).toHaveLength(1);
    second();
    expect(calls()).toEqual([
      ["plugin:event|listen", '{"event":"buds://event"}'],
      ["plugin:event|unlisten", '{"event":"buds://event"}'],
    ]);
  });

  it("rejects a listen the shell refuses and keeps no handler for it", async () => {
    const { object, fire } = qtObject(() => JSON.stringify({ err: "Command plugin:event|listen is not allowed from this page." }));
    const bridge = bridgeFromQt(object);
    const seen: unknown[] = [];
    await expect(bridge.listen("buds://event", (p) => seen.push(p))).rejects.toMatch("not allowed");
    fire("buds://event", "1");
    expect(seen).toEqual([]);
  });

  it("finds no bridge outside the program, and fails when the channel lacks the object", async () => {
    await expect(connectQtBridge({})).resolves.toBeNull();
    class Channel {
      constructor(_: unknown, ready: (c: { objects: Record<string, unknown> }) => void) {
        ready({ objects: {} });
      }
    }
    await expect(connectQtBridge({ qt: { webChannelTransport: {} }, QWebChannel: Channel })).rejects.toThrow(
      "The desktop program offers no bridge to this window.",
    );
  });
});
