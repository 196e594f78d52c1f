import { Banner, Spinner } from "../controls";
import type { ErrorRecord } from "../types";

/** What a window shows before its first snapshot: the spinner, or why the load failed. */
export function LoadingState({ loadError }: { loadError: ErrorRecord | null }) {
  if (loadError) {
    return (
      <Banner tone="error" title="Couldn't start" className="load-error">
        {loadError.message}
      </Banner>
    );
  }
  return (
    <div className="loading">
      <Spinner size={18} label="Loading" />
    </div>
  );
}
