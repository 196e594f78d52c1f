import { CircleCheck, CircleExclamationPoint, Info, TriangleExclamationPoint, X } from "lucide-react";
import { useAppState, useServices } from "../app/context";
import type { Toast } from "../types";

const ICONS = {
  info: Info,
  success: CircleCheck,
  warning: TriangleExclamationPoint,
  error: CircleExclamationPoint,
} as const;

export function ToastStack({ compact = false }: { compact?: boolean }) {
  const toasts = useAppState((s) => s.toasts);
  const { store } = useServices();
  const shown = compact ? toasts.slice(-1) : toasts;
  return (
    <div className={`toast-stack${compact ? " is-compact" : ""}`} aria-live="polite">
      {shown.map((toast) => (
        <ToastCard key={toast.id} toast={toast} compact={compact} onDismiss={() => store.dismissToast(toast.id)} />
      ))}
    </div>
  );
}

function ToastCard({ toast, compact, onDismiss }: { toast: Toast; compact: boolean; onDismiss: () => void }) {
  const Icon = ICONS[toast.tone];
  return (
    <div
      className={`toast toast-${toast.tone}`}
      role={toast.tone === "error" ? "alert" : "status"}
      title={compact ? [toast.title, toast.body].filter(Boolean).join("\n") : undefined}
    >
      <Icon className="toast-icon" size={15} aria-hidden />
      <div className="toast-text">
        <div className="toast-title">{toast.title}</div>
        {!compact && toast.body && <div className="toast-body">{toast.body}</div>}
      </div>
      <button type="button" className="toast-dismiss" aria-label="Dismiss" onClick={onDismiss}>
        <X size={13} aria-hidden />
      </button>
    </div>
  );
}
