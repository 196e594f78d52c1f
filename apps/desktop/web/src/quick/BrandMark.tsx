const BARS = [
  [4, 12],
  [11, 24],
  [18, 36],
  [25, 36],
  [32, 24],
  [39, 12],
] as const;

/** Six rounded bars, the program's mark. */
export function BrandMark() {
  return (
    <span className="brand-mark" aria-hidden>
      <svg width="21" height="21" viewBox="0 0 48 48" fill="currentColor">
        {BARS.map(([x, height]) => (
          <rect key={x} x={x} y={(48 - height) / 2} width="5" height={height} rx="2.5" />
        ))}
      </svg>
    </span>
  );
}
