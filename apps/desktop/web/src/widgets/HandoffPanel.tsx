import { Check, CircleDashed, CircleExclamationPoint, CircleMinus, Laptop, Smartphone, X } from "lucide-react";
import { useState } from "react";
import { useCommands } from "../app/context";
import { renderedPastBattery } from "../app/pastBattery";
import { useAction } from "../app/useAction";
import { quietly } from "../commands";
import { Banner, Button, Spinner } from "../controls";
import { canConnect, canRelease } from "../derive";
import type { HandoffOutcome, HandoffProgress, Snapshot, StepState } from "../types";
import { outcomeMessage, STEP_LABELS, SUPPRESSION_TEXTS } from "./labels";

export const HandoffPanel = renderedPastBattery(function HandoffPanel({
  snapshot,
  compact = false,
}: {
  snapshot: Snapshot;
  compact?: boolean;
}) {
  const commands = useCommands();
  const { run, running } = useAction();
  const [showSteps, setShowSteps] = useState(false);
  const [lastOutcome, setLastOutcome] = useState<HandoffOutcome | null>(null);

  const { operation, link } = snapshot;
  const busy = operation === "connectingToComputer" || operation === "releasingToPhone";
  const progress = snapshot.handoff;
  // The hand-off in the snapshot wins over what a command here returned.
  const outcome = progress?.outcome ?? lastOutcome;
  const message = outcome ? outcomeMessage(outcome) : null;
  const manualOnly = !snapshot.platform.bluetooth.canDisconnectLink;
  const manualTitle = manualOnly ? snapshot.platform.manualReleaseSteps : undefined;
  const overtaken = link === "connected" && snapshot.control.state === "open" && outcome?.kind === "connectFailed";

  const connect = async () => {
    const result = await run("connect", commands.connect);
    if (result) setLastOutcome(result);
  };
  const release = async () => {
    const result = await run("release", commands.release);
    if (result) setLastOutcome(result);
  };

  if (compact) {
    const releaseOffered =
      running === "release" ||
      operation === "releasingToPhone" ||
      (running !== "connect" && operation !== "connectingToComputer" && link === "connected");
    const loading = running !== null || busy;
    const showLine = message !== null && message.tone !== "success" && !overtaken && !busy;
    return (
      <div className="handoff-compact">
        <div className="handoff-compact-button">
          {releaseOffered ? (
            <Button
              variant="secondary"
              icon={<Smartphone size={15} aria-hidden />}
              loading={loading}
              disabled={busy || !canRelease(snapshot)}
              title={manualTitle}
              onClick={release}
            >
              {busy || running === "release" ? "Releasing…" : "Release to Phone"}
            </Button>
          ) : (
            <Button
              variant="primary"
              icon={<Laptop size={15} aria-hidden />}
              loading={loading}
              disabled={busy || !canConnect(snapshot)}
              onClick={connect}
            >
              {busy || running === "connect" ? "Connecting…" : "Connect to Computer"}
            </Button>
          )}
        </div>
        <div className="handoff-result-slot">
          {showLine && message && (
            <div
              className="handoff-result"
              role={message.tone === "error" ? "alert" : "status"}
              title={message.body ?? undefined}
            >
              <CircleExclamationPoint size={14} aria-hidden />
              <span className="handoff-result-title">{message.title}</span>
              <button
                type="button"
                className="text-button"
                onClick={() => quietly(commands.showMainWindow("dashboard"))}
              >
                Details
              </button>
            </div>
          )}
        </div>
      </div>
    );
  }

  return (
    <div className="handoff">
      <div className="handoff-buttons">
        <Button
          variant="primary"
          icon={<Laptop size={15} aria-hidden />}
          loading={running === "connect" || operation === "connectingToComputer"}
          disabled={!canConnect(snapshot) || busy}
          onClick={connect}
        >
          Connect to Computer
        </Button>
        <Button
          variant="secondary"
          icon={<Smartphone size={15} aria-hidden />}
          loading={running === "release" || operation === "releasingToPhone"}
          disabled={!canRelease(snapshot) || busy}
          title={manualTitle}
          onClick={release}
        >
          Release to Phone
        </Button>
      </div>
      {message && !busy && (
        <Banner
          tone={message.tone}
          title={message.title}
          className="handoff-message"
          action={
            progress ? (
              <button type="button" className="text-button" onClick={() => setShowSteps((shown) => !shown)}>
                {showSteps ? "Hide details" : "Details"}
              </button>
            ) : undefined
          }
        >
          {message.body ?? undefined}
        </Banner>
      )}
      {progress && (busy || showSteps) && <HandoffSteps progress={progress} />}
      {snapshot.suppression && !busy && <p className="handoff-suppression">{SUPPRESSION_TEXTS[snapshot.suppression]}</p>}
    </div>
  );
});

function HandoffSteps({ progress }: { progress: HandoffProgress }) {
  return (
    <ol className="handoff-steps">
      {progress.steps.map((step) => {
        const quiet = step.state.state === "pending" || step.state.state === "skipped";
        const detail = "detail" in step.state ? step.state.detail : "";
        return (
          <li key={step.id} className={`handoff-step${quiet ? " is-quiet" : ""}`}>
            <span className="handoff-step-glyph">
              <StepGlyph state={step.state} />
            </span>
            <span className="handoff-step-text">
              <span className="handoff-step-label">{STEP_LABELS[step.id] ?? step.id}</span>
              {detail && <span className="handoff-step-detail">{detail}</span>}
            </span>
          </li>
        );
      })}
    </ol>
  );
}

function StepGlyph({ state }: { state: StepState }) {
  switch (state.state) {
    case "done":
      return <Check size={13} className="tone-success" role="img" aria-label="Done" />;
    case "running":
      return <Spinner size={12} label="In progress" />;
    case "failed":
      return <X size={13} className="tone-danger" role="img" aria-label="Failed" />;
    case "warning":
      return <CircleExclamationPoint size={13} className="tone-warning" role="img" aria-label="Warning" />;
    case "skipped":
      return <CircleMinus size={13} className="tone-muted" role="img" aria-label="Skipped" />;
    case "pending":
      return <CircleDashed size={13} className="tone-muted" role="img" aria-label="Pending" />;
  }
}
