import { useEffect } from "react";
import { useAppState, useCommands } from "../app/context";
import { quietly } from "../commands";
import { LoadingState } from "../views/Loading";
import { ToastStack } from "../views/ToastStack";
import { QuickPanel } from "./QuickPanel";

/** The quick panel window: one fixed layout, hidden again with Escape. */
export function QuickApp() {
  const commands = useCommands();
  const snapshot = useAppState((s) => s.snapshot);
  const loadError = useAppState((s) => s.loadError);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") quietly(commands.hideQuickPanel());
    };
    // Capture, so Escape works from any focused element.
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [commands]);

  return (
    <div className="quick-shell">
      {snapshot ? (
        <QuickPanel snapshot={snapshot} />
      ) : (
        <div className={loadError ? "quick-failed" : "quick-loading"}>
          <LoadingState loadError={loadError} />
        </div>
      )}
      <ToastStack compact />
    </div>
  );
}
