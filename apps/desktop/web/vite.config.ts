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
  },
});
