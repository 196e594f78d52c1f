import { createContext, useContext, type ReactNode } from "react";
import type { Bridge } from "../bridge/bridge";
import { createCommands, type Commands } from "../commands";
import { createAppStore, type AppState, type AppStore } from "../store/appStore";
import { useSelector } from "../store/observable";

/** What one window's script holds: its bridge, its own store and the command wrappers. */
export type AppServices = { bridge: Bridge; store: AppStore; commands: Commands };

export function createServices(bridge: Bridge): AppServices {
  return { bridge, store: createAppStore(), commands: createCommands(bridge) };
}

const ServicesContext = createContext<AppServices | null>(null);

export function ServicesProvider({ services, children }: { services: AppServices; children: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

export function useServices(): AppServices {
  const services = useContext(ServicesContext);
  if (!services) throw new Error("useServices outside ServicesProvider");
  return services;
}

export function useAppState<T>(selector: (state: AppState) => T): T {
  return useSelector(useServices().store, selector);
}

export const useCommands = () => useServices().commands;
