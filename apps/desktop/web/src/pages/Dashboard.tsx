import { RefreshCw } from "lucide-react";
import { useCommands } from "../app/context";
import { useAction } from "../app/useAction";
import { Banner, Button, PageHeader, Section } from "../controls";
import { displayName, featureShown, statusLine } from "../derive";
import type { DeviceState, Snapshot } from "../types";
import { StatusLine } from "../views/StatusLine";
import { AdapterNotice, BatteryView, EqualizerSelector, HandoffPanel, ModeSelector } from "../widgets";

/** "Firmware " and the versions: one when both sides agree, else left / right. */
export function firmwareText(firmware: DeviceState["firmware"]): string | null {
  if (!firmware || (firmware.left === null && firmware.right === null)) return null;
  const left = firmware.left ?? "—";
  const right = firmware.right !== null && firmware.right !== firmware.left ? ` / ${firmware.right}` : "";
  return `Firmware ${left}${right}`;
}

export function Dashboard({ snapshot }: { snapshot: Snapshot }) {
  const commands = useCommands();
  const { run, running } = useAction();
  const banner = useAction();
  const refreshing = running === "refresh";
  const status = statusLine(snapshot);
  const capabilities = snapshot.capabilities;
  const controlOpen = snapshot.control.state === "open";
  const firmware = firmwareText(snapshot.device?.firmware ?? null);

  return (
    <>
      <PageHeader
        title={displayName(snapshot)}
        subtitle={<StatusLine snapshot={snapshot} />}
        actions={
          <Button
            variant="ghost"
            size="sm"
            className="icon-button"
            icon={<RefreshCw size={14} aria-hidden />}
            aria-label="Refresh devices"
            title="Refresh devices"
            loading={refreshing}
            onClick={() => void run("refresh", commands.refresh)}
          />
        }
      />
      <AdapterNotice snapshot={snapshot} />
      {snapshot.selected === null ? (
        snapshot.adapter.state === "poweredOn" && (
          <Banner
            title="No Galaxy Buds found"
            action={
              <Button
                size="sm"
                loading={banner.running === "refresh"}
                onClick={() => void banner.run("refresh", commands.refresh)}
              >
                Refresh
              </Button>
            }
          >
            Already paired? Refresh to read this computer's paired devices again. If your earbuds are missing, check
            Bluetooth access in system settings. Corvane supports Samsung Galaxy Buds.
          </Banner>
        )
      ) : (
        <>
          <Section label="Connection">
            <HandoffPanel snapshot={snapshot} />
            {snapshot.control.state === "unsupported" && status.detail && (
              <p className="page-note">{status.detail}</p>
            )}
          </Section>
          <Section title="Battery">
            <BatteryView
              battery={controlOpen ? (snapshot.device?.battery ?? null) : null}
              showCase={capabilities ? featureShown(snapshot, "caseBattery") : true}
            />
            {!controlOpen && <p className="page-note">Battery levels appear once the earbud controls are connected.</p>}
          </Section>
          {capabilities && capabilities.listeningModes.length > 0 && (
            <Section title="Noise control">
              <ModeSelector snapshot={snapshot} />
            </Section>
          )}
          {capabilities && capabilities.eqPresets.length > 0 && (
            <Section title="Equalizer">
              <EqualizerSelector snapshot={snapshot} />
            </Section>
          )}
          {firmware && <p className="dashboard-firmware selectable">{firmware}</p>}
        </>
      )}
    </>
  );
}
