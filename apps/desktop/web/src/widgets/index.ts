export { AdapterNotice } from "./AdapterNotice";
export { BatteryView } from "./BatteryView";
export { ConfidenceBadge } from "./ConfidenceBadge";
export { EqualizerSelector } from "./EqualizerSelector";
export { HandoffPanel } from "./HandoffPanel";
export { ModeSelector, offeredModes } from "./ModeSelector";
export { SettingToggleRow, type ToggleKind } from "./SettingToggleRow";
