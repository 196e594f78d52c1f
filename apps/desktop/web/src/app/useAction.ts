import { useCallback, useRef, useState } from "react";
import { normalizeError } from "../errors";
import { useServices } from "./context";

/**
 * One view's action runner: `running` is the busy key of the action in
 * progress; a failure becomes an error toast and resolves to undefined.
 */
export function useAction() {
  const { store } = useServices();
  const [running, setRunning] = useState<string | null>(null);
  const current = useRef<string | null>(null);

  const run = useCallback(
    async <T>(key: string, action: () => Promise<T>): Promise<T | undefined> => {
      current.current = key;
      setRunning(key);
      try {
        return await action();
      } catch (value) {
        const error = normalizeError(value);
        store.pushToast({ tone: "error", title: error.message, ...(error.detail ? { body: error.detail } : {}) });
        return undefined;
      } finally {
        // A later action of this view keeps its own key.
        if (current.current === key) {
          current.current = null;
          setRunning(null);
        }
      }
    },
    [store],
  );

  return { run, running };
}
