/*
 * The page side of the desktop program's command bridge.
 *
 * Transport contract with the Qt shell (one QWebChannel per window):
 * - The shell serves Qt's qwebchannel.js as "qwebchannel.js" beside index.html
 *   (corvane://localhost/qwebchannel.js); index.html loads it as a classic
 *   script before the bundle, so `QWebChannel` and `qt.webChannelTransport`
 *   are globals when this module runs.
 * - The channel registers exactly one object, named "bridge", with:
 *   - method `invoke(name: string, argsJson: string) -> string`: argsJson is the
 *     JSON text of the argument object ("{}" when there are none). The returned
 *     text is {"ok": reply} on success or {"err": error} on failure, where
 *     reply is the command's JSON reply and error the failure value (a
 *     ServiceError object, or a string for argument and refusal errors).
 *     A command that runs as a task answers later: the method returns a
 *     QFuture<QString>, and QWebChannel calls the page back when it finishes.
 *   - signal `event(name: string, payloadJson: string)`: one web-view event;
 *     payloadJson is the JSON text of the payload. "buds://event" carries
 *     {"type", "payload"}, "buds://navigate" a page id string. (In C++ the
 *     signal hides QObject::event(QEvent*): declare `using QObject::event;`.)
 *   - constant property `label: string`: the window's label, "main" or "quick".
 * - The shell sends an event only to a window that listens to its name:
 *   `invoke("plugin:event|listen", '{"event":name}')` subscribes the window,
 *   `invoke("plugin:event|unlisten", '{"event":name}')` drops it. Both pass the
 *   shell's access check like every command. This module sends the first when
 *   a name gets its first handler and the second when its last one goes.
 */

const LISTEN = "plugin:event|listen";
const UNLISTEN = "plugin:event|unlisten";

export type Unlisten = () => void;

export interface Bridge {
  /** The label of the window this page runs in. */
  readonly label: string;
  /** Runs a named command; resolves with its reply, rejects with its failure value. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Starts delivering a named event's parsed payload to the handler. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** What the Qt side exposes as channel.objects.bridge. */
export interface QtBridgeObject {
  readonly label: string;
  invoke(name: string, argsJson: string, callback: (replyJson: string) => void): void;
  event: {
    connect(handler: (name: string, payloadJson: string) => void): void;
    disconnect(handler: (name: string, payloadJson: string) => void): void;
  };
}

interface QWebChannelGlobals {
  QWebChannel?: new (
    transport: unknown,
    ready: (channel: { objects: Record<string, unknown> }) => void,
  ) => unknown;
  qt?: { webChannelTransport?: unknown };
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`The desktop program sent unreadable JSON: ${text.slice(0, 80)}`);
  }
}

/** Wraps the channel object in the typed interface. */
export function bridgeFromQt(object: QtBridgeObject): Bridge {
  // One signal connection fans out to every listener of a name.
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  object.event.connect((name, payloadJson) => {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    let payload: unknown;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      return;
    }
    for (const handler of [...set]) handler(payload);
  });

  function call(command: string, args: Record<string, unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      object.invoke(command, JSON.stringify(args), (replyJson) => {
        let reply: unknown;
        try {
          reply = parseJson(replyJson);
        } catch (error) {
          reject(error);
          return;
        }
        if (reply !== null && typeof reply === "object" && "ok" in reply) {
          resolve((reply as { ok: unknown }).ok);
        } else if (reply !== null && typeof reply === "object" && "err" in reply) {
          reject((reply as { err: unknown }).err);
        } else {
          reject(new Error("The desktop program sent a reply without a result."));
        }
      });
    });
  }

  // The shell's subscription of this window to each name that has handlers.
  const subscriptions = new Map<string, Promise<unknown>>();

  return {
    label: object.label,
    invoke(command, args = {}) {
      return call(command, args);
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      // A distinct wrapper per call, so listening twice with one handler
      // gives two subscriptions that are removed separately.
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      let subscribed = subscriptions.get(event);
      if (!subscribed) {
        subscribed = call(LISTEN, { event });
        subscriptions.set(event, subscribed);
      }
      const remove = () => {
        const current = listeners.get(event);
        if (!current?.delete(entry) || current.size > 0) return;
        subscriptions.delete(event);
        call(UNLISTEN, { event }).catch(() => undefined);
      };
      try {
        await subscribed;
      } catch (error) {
        if (subscriptions.get(event) === subscribed) subscriptions.delete(event);
        listeners.get(event)?.delete(entry);
        throw error;
      }
      return remove;
    },
  };
}

/** Connects to the Qt side, or resolves with null when the page runs outside the program. */
export function connectQtBridge(globals: QWebChannelGlobals = globalThis as QWebChannelGlobals): Promise<Bridge | null> {
  const transport = globals.qt?.webChannelTransport;
  const Channel = globals.QWebChannel;
  if (!transport || !Channel) return Promise.resolve(null);
  return new Promise((resolve, reject) => {
    new Channel(transport, (channel) => {
      const object = channel.objects["bridge"] as QtBridgeObject | undefined;
      if (!object) {
        reject(new Error("The desktop program offers no bridge to this window."));
        return;
      }
      resolve(bridgeFromQt(object));
    });
  });
}
