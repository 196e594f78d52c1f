import type { AppEvent, ErrorRecord, Notice, Snapshot, Toast } from "../types";
import { keepUnchanged } from "./keepUnchanged";
import { createObservable, type Observable } from "./observable";

export type AppState = {
  snapshot: Snapshot | null;
  loadError: ErrorRecord | null;
  toasts: Toast[];
};

export const TOAST_LIMIT = 4;
export const ERROR_TOAST_MS = 7000;
export const TOAST_MS = 4500;

export interface AppStore extends Observable<AppState> {
  setSnapshot(snapshot: Snapshot): void;
  setLoadError(error: ErrorRecord): void;
  applyEvent(event: AppEvent): void;
  pushToast(toast: Omit<Toast, "id">): number;
  dismissToast(id: number): void;
  /** Stops the toast timers (the window's script goes away). */
  dispose(): void;
}

const PART_NAMES = { left: "Left earbud", right: "Right earbud", case: "Charging case" } as const;

export function noticeToast(notice: Notice): Omit<Toast, "id"> | null {
  switch (notice.kind) {
    case "lowBattery":
      return {
        tone: "warning",
        title: `${PART_NAMES[notice.part]} battery low`,
        body: `${notice.level}% remaining.`,
      };
    case "suggestConnect":
      return {
        tone: "info",
        title: `${notice.app} started`,
        body: "Use Connect to Computer to switch your earbuds here.",
      };
    default:
      // "connected" and "released": the hand-off panel shows the outcome.
      return null;
  }
}

/** The snapshot fields an event replaces, or null for events that replace none. */
function replacedFields(event: AppEvent): Partial<Snapshot> | null {
  switch (event.type) {
    case "adapterChanged":
      return { adapter: event.payload };
    case "devicesChanged":
      return { devices: event.payload.devices, selected: event.payload.selected };
    case "linkChanged":
      return { link: event.payload };
    case "controlChanged":
      return { control: event.payload };
    case "deviceStateChanged":
      return { device: event.payload.device, capabilities: event.payload.capabilities };
    case "audioChanged":
      return { audio: event.payload };
    case "handoffProgress":
      return { handoff: event.payload };
    case "releaseChanged":
      return { releasedToPhone: event.payload.releasedToPhone, suppression: event.payload.suppression };
    case "operationChanged":
      return { operation: event.payload };
    case "settingsChanged":
      return { settings: event.payload };
    case "error":
      return { lastError: event.payload };
    default:
      return null;
  }
}

export function createAppStore(): AppStore {
  const base = createObservable<AppState>({ snapshot: null, loadError: null, toasts: [] });
  let nextToastId = 1;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const dismissToast = (id: number) => {
    const { toasts } = base.get();
    if (!toasts.some((t) => t.id === id)) return;
    base.set({ toasts: toasts.filter((t) => t.id !== id) });
  };

  const pushToast = (toast: Omit<Toast, "id">) => {
    const id = nextToastId++;
    const kept = base.get().toasts.slice(-(TOAST_LIMIT - 1));
    base.set({ toasts: [...kept, { ...toast, id }] });
    const timer = setTimeout(
      () => {
        timers.delete(timer);
        dismissToast(id);
      },
      toast.tone === "error" ? ERROR_TOAST_MS : TOAST_MS,
    );
    timers.add(timer);
    return id;
  };

  return {
    ...base,
    setSnapshot(snapshot) {
      base.set({ snapshot, loadError: null });
    },
    setLoadError(error) {
      base.set({ loadError: error });
    },
    applyEvent(event) {
      if (event.type === "notice") {
        const toast = noticeToast(event.payload);
        if (toast) pushToast(toast);
        return;
      }
      if (event.type === "error") {
        pushToast({ tone: "error", title: event.payload.message });
      }
      const { snapshot } = base.get();
      let next: Snapshot | null = null;
      if (event.type === "snapshot") {
        next = event.payload;
      } else {
        const fields = replacedFields(event);
        if (fields && snapshot) next = { ...snapshot, ...fields };
      }
      if (!next) return;
      // What the event did not change keeps its identity; an event that changes nothing renders nothing again.
      const kept = snapshot ? keepUnchanged(snapshot, next) : next;
      if (kept !== snapshot) base.set({ snapshot: kept });
    },
    pushToast,
    dismissToast,
    dispose() {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}
