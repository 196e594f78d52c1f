import { useEffect, useState } from "react";
import type { Bridge } from "../bridge/bridge";
import { MainApp } from "../main/MainApp";
import { QuickApp } from "../quick/QuickApp";
import { startLoading } from "../store/loading";
import { createServices, ServicesProvider, useAppState, useServices } from "./context";
import { useTheme } from "./theme";

export function windowKind(label: string): "quick" | "main" {
  return label === "quick" ? "quick" : "main";
}

/** One window's application: its own store, kept live from the program's events. */
export function App({ bridge }: { bridge: Bridge }) {
  const [services] = useState(() => createServices(bridge));
  return (
    <ServicesProvider services={services}>
      <Live>{windowKind(bridge.label) === "quick" ? <QuickApp /> : <MainApp />}</Live>
    </ServicesProvider>
  );
}

function Live({ children }: { children: React.ReactNode }) {
  const { bridge, commands, store } = useServices();
  useEffect(() => startLoading(bridge, commands, store), [bridge, commands, store]);
  useTheme(useAppState((s) => s.snapshot?.settings.theme));
  return <>{children}</>;
}
