import { createRoot } from "react-dom/client";
import { App, windowKind } from "./app/App";
import { platformOf } from "./app/theme";
import { connectQtBridge, type Bridge } from "./bridge/bridge";
import { createFakeBridge } from "./bridge/fake";
import { sampleSnapshot } from "./dev/sample";
import "./styles/index.css";

/** Outside the program: a development build shows sample data, a release build says what is missing. */
function standInBridge(reason: string): Bridge {
  if (import.meta.env.DEV) {
    const query = new URLSearchParams(location.search);
    const snapshot = sampleSnapshot();
    const theme = query.get("theme");
    if (theme === "light" || theme === "dark") snapshot.settings.theme = theme;
    return createFakeBridge(query.get("window") ?? "main", { get_snapshot: () => snapshot });
  }
  const bridge = createFakeBridge("main");
  bridge.handle("get_snapshot", () => {
    throw reason;
  });
  return bridge;
}

async function start() {
  let bridge: Bridge;
  try {
    bridge = (await connectQtBridge()) ?? standInBridge("The desktop program's bridge is not available.");
  } catch (error) {
    bridge = standInBridge(error instanceof Error ? error.message : String(error));
  }
  const root = document.documentElement;
  root.dataset.window = windowKind(bridge.label);
  root.dataset.platform = platformOf(navigator.platform);
  const element = document.getElementById("root");
  if (element) createRoot(element).render(<App bridge={bridge} />);
}

void start();
