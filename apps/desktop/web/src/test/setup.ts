import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

const originalMatchMedia = window.matchMedia;

afterEach(() => {
  cleanup();
  document.documentElement.className = "";
  window.matchMedia = originalMatchMedia;
});
