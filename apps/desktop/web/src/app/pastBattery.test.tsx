import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { sampleSnapshot } from "../dev/sample";
import type { Snapshot } from "../types";
import { renderedPastBattery, sameButBattery } from "./pastBattery";

const base = sampleSnapshot();
const withDevice = (patch: Partial<NonNullable<Snapshot["device"]>>): Snapshot => ({
  ...base,
  device: { ...base.device!, ...patch },
});
const battery = withDevice({ battery: { ...base.device!.battery, left: 12 } });
const equalizer = withDevice({ settings: { ...base.device!.settings, equalizer: "bassBoost" } });

describe("sameButBattery", () => {
  it.each<[string, Snapshot | null, Snapshot | null, boolean]>([
    ["the same snapshot", base, base, true],
    ["another battery", base, battery, true],
    ["another device setting", base, equalizer, false],
    ["another top-level part", base, { ...base, link: "disconnecting" }, false],
    ["the device gone", base, { ...base, device: null }, false],
    ["no snapshot yet", null, base, false],
    ["no snapshot either time", null, null, true],
  ])("%s", (_, a, b, same) => {
    expect(sameButBattery(a, b)).toBe(same);
  });
});

describe("renderedPastBattery", () => {
  it("renders the view again for any change but one in the battery", () => {
    let renders = 0;
    const View = renderedPastBattery(function Probe({ snapshot, note }: { snapshot: Snapshot; note: string }) {
      renders++;
      return <span data-testid="probe">{`${snapshot.device?.settings.equalizer} ${note}`}</span>;
    });
    const { rerender } = render(<View snapshot={base} note="a" />);
    rerender(<View snapshot={battery} note="a" />);
    expect(renders).toBe(1);
    rerender(<View snapshot={equalizer} note="a" />);
    expect([renders, screen.getByTestId("probe").textContent]).toEqual([2, "bassBoost a"]);
    rerender(<View snapshot={equalizer} note="b" />);
    expect([renders, screen.getByTestId("probe").textContent]).toEqual([3, "bassBoost b"]);
  });
});
