import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BusyIcon, BUSY_ICON_DELAY_MS } from "./BusyIcon";
import { Button } from "./Button";
import { SegmentedControl } from "./SegmentedControl";
import { Select } from "./Select";
import { Switch } from "./Switch";

describe("Switch", () => {
  it("given null: shown off, mixed, cannot be clicked", () => {
    const onChange = vi.fn();
    render(<Switch label="Touch lock" checked={null} onChange={onChange} />);
    const control = screen.getByRole("switch", { name: "Touch lock" });
    expect(control.getAttribute("aria-checked")).toBe("mixed");
    expect(control.classList.contains("is-on")).toBe(false);
    fireEvent.click(control);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("reports the opposite of its value", () => {
    const onChange = vi.fn();
    render(<Switch label="Sidetone" checked={true} onChange={onChange} />);
    fireEvent.click(screen.getByRole("switch"));
    expect(onChange).toHaveBeenCalledWith(false);
  });
});

describe("Select", () => {
  const options = [
    { value: "a", label: "A" },
    { value: "b", label: "B" },
  ];

  it("given null: Unknown first and disabled", () => {
    render(<Select label="Pick" value={null} options={options} onChange={() => undefined} />);
    const select = screen.getByRole("combobox", { name: "Pick" }) as HTMLSelectElement;
    expect(select.disabled).toBe(true);
    expect(select.options[0]!.textContent).toBe("Unknown");
    expect(select.value).toBe("");
  });

  it("given a value that is none of its options: nothing selected; a choice reports its value", () => {
    const onChange = vi.fn();
    render(<Select label="Pick" value="z" options={options} onChange={onChange} />);
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect(select.selectedIndex).toBe(-1);
    fireEvent.change(select, { target: { value: "b" } });
    expect(onChange).toHaveBeenCalledWith("b");
  });
});

describe("SegmentedControl", () => {
  const options = ["one", "two", "three"].map((value) => ({ value, label: value }));

  it("arrows move the focus with wrap-around, without choosing; a click on another option chooses", () => {
    const onChange = vi.fn();
    render(<SegmentedControl label="Count" options={options} value="three" onChange={onChange} />);
    const radios = screen.getAllByRole("radio");
    expect(radios.map((r) => r.tabIndex)).toEqual([-1, -1, 0]);
    radios[2]!.focus();
    fireEvent.keyDown(radios[2]!, { key: "ArrowRight" });
    expect(document.activeElement).toBe(radios[0]);
    fireEvent.keyDown(radios[0]!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(radios[2]);
    fireEvent.keyDown(radios[2]!, { key: "ArrowLeft" });
    expect(document.activeElement).toBe(radios[1]);
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(radios[2]!);
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(radios[0]!);
    expect(onChange).toHaveBeenCalledWith("one");
  });

  it("with no value the first option takes the focus; a pending option is busy", () => {
    render(<SegmentedControl label="Count" options={options} value={null} pending="two" onChange={() => undefined} />);
    const radios = screen.getAllByRole("radio");
    expect(radios.map((r) => r.tabIndex)).toEqual([0, -1, -1]);
    expect(radios[1]!.getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("radiogroup").getAttribute("aria-busy")).toBe("true");
  });
});

describe("Button", () => {
  it("loading: disabled and busy, but not dimmed; merely disabled: dimmed", () => {
    render(
      <>
        <Button loading>Save</Button>
        <Button disabled>Other</Button>
      </>,
    );
    const [loading, disabled] = screen.getAllByRole("button");
    expect(loading!.hasAttribute("disabled")).toBe(true);
    expect(loading!.getAttribute("aria-busy")).toBe("true");
    // The stylesheet dims `.btn:disabled:not(.is-loading)`.
    expect(loading!.classList.contains("is-loading")).toBe(true);
    expect(disabled!.classList.contains("is-loading")).toBe(false);
    expect(disabled!.getAttribute("aria-busy")).toBeNull();
  });
});

describe("BusyIcon", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // The mark and whether a spinner (whose animation never ends) is in the page at all.
  const state = (container: HTMLElement) => [
    container.querySelector(".busy-icon")!.getAttribute("data-spinning"),
    container.querySelector(".spinner") !== null,
  ];

  it("never shows its spinner for a busy state shorter than the delay", () => {
    const { container, rerender } = render(<BusyIcon busy size={13} />);
    act(() => vi.advanceTimersByTime(BUSY_ICON_DELAY_MS - 1));
    expect(state(container)).toEqual(["false", false]);
    rerender(<BusyIcon busy={false} size={13} />);
    act(() => vi.advanceTimersByTime(1000));
    expect(state(container)).toEqual(["false", false]);
  });

  it("spins after the delay and turns back at once; idle, it holds no spinner", () => {
    const { container, rerender } = render(<BusyIcon busy={false} size={13} />);
    expect(state(container)).toEqual(["false", false]);
    rerender(<BusyIcon busy size={13} />);
    act(() => vi.advanceTimersByTime(BUSY_ICON_DELAY_MS));
    expect(state(container)).toEqual(["true", true]);
    rerender(<BusyIcon busy={false} size={13} />);
    expect(state(container)).toEqual(["false", false]);
  });
});
