// Global shortcuts are stored as accelerator texts: modifiers in the order
// CommandOrControl, Alt, Shift, then one key, joined with "+".

export type KeyPress = {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
};

/** The key part of an accelerator for a physical key, or null for keys a shortcut cannot use. */
export function acceleratorKey(code: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!;
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1]!;
  match = /^F([1-9]|1[0-2])$/.exec(code);
  if (match) return code;
  return null;
}

/**
 * The accelerator a key press makes, or null when it makes none: a key
 * without a usable physical key, or without Command/Control or Alt held.
 */
export function acceleratorFromPress(press: KeyPress): string | null {
  const key = acceleratorKey(press.code);
  const command = press.ctrlKey || press.metaKey;
  if (key === null || !(command || press.altKey)) return null;
  const parts: string[] = [];
  if (command) parts.push("CommandOrControl");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  parts.push(key);
  return parts.join("+");
}

const MAC_SYMBOLS: Record<string, string> = { CommandOrControl: "⌘", Alt: "⌥", Shift: "⇧" };

/** How an accelerator reads on this platform: "⌘⇧K" on a Mac, "Ctrl+Shift+K" elsewhere. */
export function displayAccelerator(accelerator: string, platformText: string): string {
  const parts = accelerator.split("+");
  if (/mac/i.test(platformText)) return parts.map((part) => MAC_SYMBOLS[part] ?? part).join("");
  return parts.map((part) => (part === "CommandOrControl" ? "Ctrl" : part)).join("+");
}
