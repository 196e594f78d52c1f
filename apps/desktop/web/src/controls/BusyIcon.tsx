import { useEffect, useState, type ReactNode } from "react";
import { Spinner } from "./Spinner";

export const BUSY_ICON_DELAY_MS = 180;

/**
 * An icon that turns into a spinner once it has been busy for a moment, so a
 * quick action never flickers; it turns back at once. The spinner exists only
 * while it shows: a hidden one would keep its endless animation drawing frames.
 */
export function BusyIcon({
  busy,
  size,
  children,
  className,
}: {
  busy: boolean;
  size: number;
  children?: ReactNode;
  className?: string;
}) {
  const [spinning, setSpinning] = useState(false);
  useEffect(() => {
    if (!busy) {
      setSpinning(false);
      return;
    }
    const timer = setTimeout(() => setSpinning(true), BUSY_ICON_DELAY_MS);
    return () => clearTimeout(timer);
  }, [busy]);
  const shown = spinning && busy;
  return (
    <span
      className={`busy-icon${className ? ` ${className}` : ""}`}
      data-spinning={shown}
      style={{ width: size, height: size }}
    >
      <span className="busy-icon-glyph">{children}</span>
      <span className="busy-icon-spinner">{shown && <Spinner size={size} />}</span>
    </span>
  );
}
