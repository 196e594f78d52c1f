import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Build tests run in the node environment, without a window.
const hasWindow = typeof window !== "undefined";
const originalMatchMedia = hasWindow ? window.matchMedia : undefined;

afterEach(() => {
  if (!hasWindow) return;
  cleanup();
  document.documentElement.className = "";
  window.matchMedia = originalMatchMedia!;
});
