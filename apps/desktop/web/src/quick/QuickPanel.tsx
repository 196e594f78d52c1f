import { Maximize2, Power, RefreshCw, Settings } from "lucide-react";
import { useCommands } from "../app/context";
import { useAction } from "../app/useAction";
import { quietly } from "../commands";
import { Banner, Button } from "../controls";
import { displayName, featureShown, pendingValue } from "../derive";
import type { Snapshot } from "../types";
import { StatusLine } from "../views/StatusLine";
import { AdapterNotice, BatteryView, EqualizerSelector, HandoffPanel, ModeSelector } from "../widgets";
import { BrandMark } from "./BrandMark";

/** Live: the only state in which the panel shows battery values and the sound controls. */
export function quickLive(s: Snapshot): boolean {
  return s.control.state === "open" && s.adapter.state === "poweredOn" && s.link === "connected";
}

export function QuickPanel({ snapshot }: { snapshot: Snapshot }) {
  const commands = useCommands();
  const { run, running } = useAction();
  const refresh = () => void run("refresh", commands.refresh);
  const live = quickLive(snapshot);
  const poweredOn = snapshot.adapter.state === "poweredOn";
  const capabilities = snapshot.capabilities;

  return (
    <div className="quick-panel">
      <header className="quick-header">
        <BrandMark />
        <div className="quick-heading">
          <div className="quick-name" title={displayName(snapshot)}>
            {displayName(snapshot)}
          </div>
          <StatusLine snapshot={snapshot} className="is-small" />
        </div>
        <Button
          variant="ghost"
          className="icon-button"
          icon={<Maximize2 size={15} aria-hidden />}
          aria-label="Open Corvane"
          title="Open Corvane"
          onClick={() => quietly(commands.showMainWindow(null))}
        />
      </header>

      <div className="quick-content">
        <AdapterNotice snapshot={snapshot} compact />
        {snapshot.selected !== null ? (
          <>
            {poweredOn && (
              <section aria-label="Battery levels">
                <BatteryView
                  compact
                  battery={live ? (snapshot.device?.battery ?? null) : null}
                  showCase={capabilities ? featureShown(snapshot, "caseBattery") : true}
                />
              </section>
            )}
            <div className="quick-noise">
              {live && capabilities && capabilities.listeningModes.length > 0 ? (
                <>
                  <div className="quick-noise-head">
                    <span className="quick-noise-title">Noise control</span>
                    {pendingValue(snapshot, "listeningMode") !== undefined && (
                      <span className="quick-applying" role="status">
                        Applying…
                      </span>
                    )}
                  </div>
                  <ModeSelector snapshot={snapshot} tiles />
                </>
              ) : (
                <div className="quick-placeholder">
                  <div className="quick-placeholder-title">Noise control</div>
                  <div className="quick-placeholder-text">
                    {snapshot.operation === "connectingToComputer"
                      ? "Reading earbud controls…"
                      : "Connect to adjust your sound"}
                  </div>
                </div>
              )}
            </div>
            <div className="quick-eq">
              {live && capabilities && capabilities.eqPresets.length > 0 ? (
                <EqualizerSelector snapshot={snapshot} compact />
              ) : (
                <div className="quick-eq-empty">
                  <span>Equalizer</span>
                  <span>—</span>
                </div>
              )}
            </div>
            <div className="quick-connection">
              <HandoffPanel snapshot={snapshot} compact />
            </div>
          </>
        ) : (
          poweredOn && (
            <Banner title="No Galaxy Buds found">
              Already paired? Refresh to read this computer's paired devices again.
              <div className="banner-buttons">
                <Button size="sm" loading={running === "refresh"} onClick={refresh}>
                  Refresh devices
                </Button>
                <Button size="sm" onClick={() => quietly(commands.openSystemSettings("bluetooth"))}>
                  Bluetooth settings
                </Button>
              </div>
            </Banner>
          )
        )}
      </div>

      <footer className="quick-footer">
        <Button
          variant="ghost"
          size="sm"
          className="quick-settings"
          icon={<Settings size={14} aria-hidden />}
          onClick={() => quietly(commands.showMainWindow("settings"))}
        >
          Settings
        </Button>
        <div className="quick-footer-actions">
          <Button
            variant="ghost"
            className="icon-button"
            icon={<RefreshCw size={13} aria-hidden />}
            aria-label="Refresh devices"
            title="Refresh devices"
            loading={running === "refresh"}
            onClick={refresh}
          />
          <Button
            variant="ghost"
            className="icon-button"
            icon={<Power size={14} aria-hidden />}
            aria-label="Quit Corvane"
            title="Quit Corvane"
            onClick={() => quietly(commands.quit())}
          />
        </div>
      </footer>
    </div>
  );
}
