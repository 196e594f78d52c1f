import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { acceleratorFromPress, acceleratorKey, displayAccelerator } from "./shortcuts";
import { ShortcutRecorder } from "./ShortcutRecorder";

const press = (code: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("the recorder's key table", () => {
  it.each([
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["Digit9", "9"],
    ["F1", "F1"],
    ["F12", "F12"],
    ["F13", null],
    ["F0", null],
    ["Numpad1", null],
    ["Space", null],
    ["ShiftLeft", null],
    ["ControlLeft", null],
    ["Keya", null],
    ["KeyAB", null],
    ["", null],
  ])("%s gives %s", (code, key) => {
    expect(acceleratorKey(code)).toBe(key);
  });

  it.each([
    [press("KeyK", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+K"],
    [press("KeyK", { metaKey: true, shiftKey: true }), "CommandOrControl+Shift+K"],
    [press("F5", { ctrlKey: true }), "CommandOrControl+F5"],
    [press("Digit3", { altKey: true }), "Alt+3"],
    [press("KeyA", { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }), "CommandOrControl+Alt+Shift+A"],
    [press("KeyK", { shiftKey: true }), null],
    [press("KeyK"), null],
    [press("ControlLeft", { ctrlKey: true }), null],
    [press("Enter", { ctrlKey: true }), null],
  ])("press %o records %s", (event, accelerator) => {
    expect(acceleratorFromPress(event)).toBe(accelerator);
  });

  it.each([
    ["CommandOrControl+Shift+K", "Linux x86_64", "Ctrl+Shift+K"],
    ["CommandOrControl+F5", "Win32", "Ctrl+F5"],
    ["Alt+3", "Linux x86_64", "Alt+3"],
    ["CommandOrControl+Shift+K", "MacIntel", "⌘⇧K"],
    ["CommandOrControl+Alt+Shift+F12", "macintosh", "⌘⌥⇧F12"],
  ])("%s on %s shows as %s", (accelerator, platform, shown) => {
    expect(displayAccelerator(accelerator, platform)).toBe(shown);
  });
});

describe("ShortcutRecorder", () => {
  const setup = (value: string | null, platformText = "Linux x86_64") => {
    const onChange = vi.fn();
    render(<ShortcutRecorder label="Connect" value={value} onChange={onChange} platformText={platformText} />);
    return { onChange, button: screen.getByRole("button", { name: "Connect shortcut" }) };
  };

  it("records Control, Shift and K after ignoring Shift and K alone, and stops", () => {
    const { onChange, button } = setup(null);
    expect(button.textContent).toBe("Not set");
    fireEvent.click(button);
    expect(button.textContent).toBe("Press keys…");
    expect(fireEvent.keyDown(button, { key: "K", code: "KeyK", shiftKey: true })).toBe(false);
    expect(onChange).not.toHaveBeenCalled();
    expect(button.textContent).toBe("Press keys…");
    fireEvent.keyDown(button, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    expect(onChange).toHaveBeenCalledExactlyOnceWith("CommandOrControl+Shift+K");
    expect(button.textContent).toBe("Not set");
  });

  it("shows the stored value in the platform's form, with Clear beside it", () => {
    const { onChange } = setup("CommandOrControl+Shift+K");
    expect(screen.getByRole("button", { name: "Connect shortcut" }).textContent).toBe("Ctrl+Shift+K");
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(onChange).toHaveBeenCalledExactlyOnceWith(null);
  });

  it("Escape stops without a change; Backspace and Delete clear", () => {
    const { onChange, button } = setup("Alt+1");
    fireEvent.click(button);
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
    fireEvent.keyDown(button, { key: "Escape", code: "Escape" });
    expect(onChange).not.toHaveBeenCalled();
    expect(button.textContent).toBe("Alt+1");
    for (const key of ["Backspace", "Delete"]) {
      fireEvent.click(button);
      fireEvent.keyDown(button, { key, code: key });
      expect(onChange).toHaveBeenLastCalledWith(null);
    }
    expect(onChange).toHaveBeenCalledTimes(2);
  });

  it("losing the focus stops recording; keys are left alone when not recording", () => {
    const { onChange, button } = setup(null);
    fireEvent.click(button);
    fireEvent.blur(button);
    expect(button.textContent).toBe("Not set");
    expect(fireEvent.keyDown(button, { key: "K", code: "KeyK", ctrlKey: true })).toBe(true);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("on a Mac, Command, Shift and K read as ⌘⇧K", () => {
    const { onChange, button } = setup(null, "MacIntel");
    fireEvent.click(button);
    fireEvent.keyDown(button, { key: "k", code: "KeyK", metaKey: true, shiftKey: true });
    expect(onChange).toHaveBeenCalledWith("CommandOrControl+Shift+K");
  });
});
