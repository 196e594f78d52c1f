import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useAppState, useServices } from "../app/context";
import { renderedPastBattery } from "../app/pastBattery";
import { displayName, statusLine } from "../derive";
import type { PageId, Snapshot } from "../types";
import { LoadingState } from "../views/Loading";
import { ToastStack } from "../views/ToastStack";
import { PAGE_VIEWS } from "./pageViews";
import { isPageId, PAGES } from "./pages";

export const NAVIGATE_EVENT = "buds://navigate";

/** The main window: the sidebar of pages and the scrolling content column. */
export function MainApp() {
  const { bridge } = useServices();
  const snapshot = useAppState((s) => s.snapshot);
  const loadError = useAppState((s) => s.loadError);
  const [page, setPage] = useState<PageId>("dashboard");
  const content = useRef<HTMLElement>(null);

  // The page is new on each change but the scrolling column is not: without this a page would
  // open where the last one was scrolled to.
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [page]);

  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    bridge
      .listen(NAVIGATE_EVENT, (payload) => {
        if (!stopped && isPageId(payload)) setPage(payload);
      })
      .then(
        (remove) => {
          if (stopped) remove();
          else unlisten = remove;
        },
        () => undefined,
      );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [bridge]);

  return (
    <div className="main-window">
      <Sidebar snapshot={snapshot} page={page} onSelect={setPage} />
      <main ref={content} className="main-content">
        <div className="main-column">
          {snapshot ? (
            <div key={page} className="page fade-in">
              <PageView page={page} snapshot={snapshot} />
            </div>
          ) : (
            <div className={loadError ? undefined : "main-loading"}>
              <LoadingState loadError={loadError} />
            </div>
          )}
        </div>
      </main>
      <ToastStack />
    </div>
  );
}

const Sidebar = renderedPastBattery(function Sidebar({
  snapshot,
  page,
  onSelect,
}: {
  snapshot: Snapshot | null;
  page: PageId;
  onSelect: (page: PageId) => void;
}) {
  const status = snapshot ? statusLine(snapshot) : null;
  const name = snapshot ? displayName(snapshot) : "Corvane";
  return (
    <nav className="sidebar" aria-label="Sections">
      <div className="sidebar-heading">
        <div className="sidebar-name" title={name}>
          {name}
        </div>
        {status && (
          <div className="sidebar-status" data-tone={status.tone}>
            <span className="status-dot" aria-hidden />
            <span>{status.label}</span>
          </div>
        )}
      </div>
      {PAGES.map(({ id, label, icon: Icon }) => (
        <button
          key={id}
          type="button"
          className={`sidebar-item${id === page ? " is-current" : ""}`}
          aria-current={id === page ? "page" : undefined}
          title={label}
          onClick={() => onSelect(id)}
        >
          <Icon size={15} aria-hidden />
          <span className="sidebar-label">{label}</span>
        </button>
      ))}
    </nav>
  );
});

function PageView({ page, snapshot }: { page: PageId; snapshot: Snapshot }) {
  const View = PAGE_VIEWS[page];
  return <View snapshot={snapshot} />;
}
