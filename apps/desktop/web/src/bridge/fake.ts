import type { Bridge, Unlisten } from "./bridge";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends Bridge {
  /** Every invoke so far, in order. */
  readonly calls: { command: string; args: Record<string, unknown> }[];
  /** Answers a command: the handler's value (or promise) becomes the reply; a throw, the failure. */
  handle(command: string, handler: Handler): void;
  /** Delivers an event to the page as the program would. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

/** A bridge held in memory: used by the tests and when the page runs outside the program. */
export function createFakeBridge(label = "main", handlers: Record<string, Handler> = {}): FakeBridge {
  const table = new Map<string, Handler>(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  return {
    label,
    calls,
    handle(command, handler) {
      table.set(command, handler);
    },
    invoke(command, args = {}) {
      calls.push({ command, args });
      const handler = table.get(command);
      if (!handler) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler): Promise<Unlisten> {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(entry);
      });
    },
    emit(event, payload) {
      // The real transport hands every listener its own parsed copy.
      const text = JSON.stringify(payload);
      for (const handler of [...(listeners.get(event) ?? [])]) handler(JSON.parse(text));
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}
