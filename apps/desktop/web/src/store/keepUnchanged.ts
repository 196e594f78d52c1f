/**
 * `next`, with every part that equals the same part of `prev` (deeply) given
 * as that part of `prev`: what an event did not change keeps its identity, so
 * views that depend on it are not rendered again. `prev` itself when nothing
 * changed.
 */
export function keepUnchanged<T>(prev: T, next: T): T {
  if (Object.is(prev, next)) return prev;
  if (typeof prev !== "object" || typeof next !== "object" || prev === null || next === null) return next;
  if (Array.isArray(prev) !== Array.isArray(next)) return next;
  if (Array.isArray(prev)) {
    const before = prev as unknown[];
    const kept = (next as unknown[]).map((item, i) => (i < before.length ? keepUnchanged(before[i], item) : item));
    return kept.length === before.length && kept.every((item, i) => item === before[i]) ? prev : (kept as T);
  }
  const before = prev as Record<string, unknown>;
  const kept: Record<string, unknown> = {};
  let same = Object.keys(before).length === Object.keys(next).length;
  for (const [key, value] of Object.entries(next)) {
    const known = key in before;
    kept[key] = known ? keepUnchanged(before[key], value) : value;
    if (!known || kept[key] !== before[key]) same = false;
  }
  return same ? prev : (kept as T);
}
