import { useEffect } from "react";
import type { Theme } from "../types";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function wantsDark(theme: Theme | undefined, systemDark: boolean): boolean {
  return theme === "dark" || (theme !== "light" && systemDark);
}

/** Keeps the root's "dark" class in step with the theme setting and the system. */
export function useTheme(theme: Theme | undefined): void {
  useEffect(() => {
    const query = typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
    const apply = () => {
      document.documentElement.classList.toggle("dark", wantsDark(theme, query?.matches ?? false));
    };
    apply();
    query?.addEventListener("change", apply);
    return () => query?.removeEventListener("change", apply);
  }, [theme]);
}

export function platformOf(platformText: string): "macos" | "windows" | "linux" {
  const text = platformText.toLowerCase();
  if (text.includes("mac")) return "macos";
  if (text.includes("win")) return "windows";
  return "linux";
}
