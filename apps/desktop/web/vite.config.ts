/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Qt WebEngine 6.4 is Chromium 102: both the script and the stylesheet are
// lowered to it, and scripts/check-chromium102.mjs rejects what cannot be.
export default defineConfig({
  plugins: [react()],
  // The program serves the files from its own scheme; relative paths keep the
  // page independent of the host it is given.
  base: "./",
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // A test renders a whole window in jsdom: about 0.1–1 s on an idle machine (the first of a
    // file also warms React and jsdom), up to 4 s with eight workers sharing one core. The
    // default 5 s would fail a correct test on a busy machine.
    testTimeout: 20_000,
  },
});
