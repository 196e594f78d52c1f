import { SlidersHorizontal } from "lucide-react";
import { useCommands } from "../app/context";
import { renderedPastBattery } from "../app/pastBattery";
import { useAction } from "../app/useAction";
import { BusyIcon, SegmentedControl } from "../controls";
import { controlsLive, pendingValue } from "../derive";
import type { EqualizerPreset, Snapshot } from "../types";
import { PRESET_LABELS } from "./labels";

export const EqualizerSelector = renderedPastBattery(function EqualizerSelector({
  snapshot,
  compact = false,
}: {
  snapshot: Snapshot;
  compact?: boolean;
}) {
  const commands = useCommands();
  const { run, running } = useAction();
  const presets = snapshot.capabilities?.eqPresets ?? [];
  if (presets.length === 0) return null;
  const value = snapshot.device?.settings.equalizer ?? null;
  const pending = pendingValue(snapshot, "equalizer");
  const applying = pending !== undefined || running !== null;
  const disabled = !controlsLive(snapshot) || applying;
  const choose = (preset: EqualizerPreset) =>
    void run("eq", () => commands.setSetting({ kind: "equalizer", value: preset }));

  if (compact) {
    const options: { value: string; label: string }[] = [];
    if (value === null) options.push({ value: "", label: "Unavailable" });
    if (value === "custom" && !presets.includes("custom")) options.push({ value: "custom", label: "Custom" });
    for (const preset of presets) options.push({ value: preset, label: PRESET_LABELS[preset] });
    return (
      <div className="eq-compact">
        <BusyIcon busy={applying} size={16}>
          <SlidersHorizontal size={16} aria-hidden />
        </BusyIcon>
        <span className="eq-compact-label">Equalizer</span>
        <select
          className={`eq-compact-select${applying ? " is-applying" : ""}`}
          aria-label="Equalizer"
          aria-busy={applying || undefined}
          value={value ?? ""}
          disabled={disabled || value === null}
          onChange={(event) => choose(event.target.value as EqualizerPreset)}
        >
          {options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </div>
    );
  }

  return (
    <div className="eq">
      <SegmentedControl<EqualizerPreset>
        label="Equalizer"
        wrap
        options={presets.map((preset) => ({ value: preset, label: PRESET_LABELS[preset] }))}
        value={value}
        pending={pending ?? null}
        busy={applying}
        disabled={disabled}
        onChange={choose}
      />
      {value === "custom" && (
        <p className="eq-note">A custom curve set in another app is active. Choosing a preset replaces it.</p>
      )}
    </div>
  );
});
