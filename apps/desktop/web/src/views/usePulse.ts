import { useEffect, useState } from "react";

/** How long a pulsing mark holds each of its two opacities: down to .5 and back every 2 s. */
export const PULSE_HALF_PERIOD_MS = 1000;

/**
 * Whether a pulsing mark is in its faint half now, flipped by a timer once a second while the
 * window is shown. Each change costs the window a whole frame, drawn in software where there is no
 * GPU; a CSS animation, even a stepped one, has the engine make a frame at every display refresh
 * for as long as it runs.
 */
export function usePulse(active: boolean): boolean {
  const shown = useDocumentShown();
  const [faint, setFaint] = useState(false);
  const running = active && shown;
  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => setFaint((was) => !was), PULSE_HALF_PERIOD_MS);
    return () => {
      window.clearInterval(timer);
      setFaint(false);
    };
  }, [running]);
  return running && faint;
}

function useDocumentShown(): boolean {
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const update = () => setShown(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return shown;
}
