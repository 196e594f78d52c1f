import { describe, expect, it } from "vitest";
import { keepUnchanged } from "./keepUnchanged";

describe("keepUnchanged", () => {
  const prev = { a: { b: [1, { c: 2 }], d: "x" }, e: [{ f: 1 }, { f: 2 }], g: null as number | null };
  const copy = () => structuredClone(prev);
  // Each case: the next value, which parts must be the previous ones, which must be new.
  it.each([
    ["an equal copy", copy(), ["", "a", "e"], []],
    ["a leaf changed deep inside", { ...copy(), a: { b: [1, { c: 3 }], d: "x" } }, ["e"], ["", "a", "a.b"]],
    ["an element changed", { ...copy(), e: [{ f: 1 }, { f: 5 }] }, ["a", "e.0"], ["", "e", "e.1"]],
    ["an element added", { ...copy(), e: [{ f: 1 }, { f: 2 }, { f: 3 }] }, ["a", "e.0", "e.1"], ["", "e"]],
    ["a key added", { ...copy(), h: 1 }, ["a", "e"], [""]],
    ["null turned into a number", { ...copy(), g: 4 }, ["a", "e"], [""]],
  ])("%s", (_, next, kept, fresh) => {
    const at = (value: unknown, path: string) =>
      path === "" ? value : path.split(".").reduce((v, key) => (v as Record<string, unknown>)[key], value);
    const result = keepUnchanged<unknown>(prev, next);
    expect(result).toEqual(next);
    for (const path of kept) expect(at(result, path), `${path} kept`).toBe(at(prev, path));
    for (const path of fresh) expect(at(result, path), `${path} new`).not.toBe(at(prev, path));
  });

  it("a key removed is a change", () => {
    const { g: _, ...next } = copy();
    const result = keepUnchanged<object>(prev, next);
    expect(result).not.toBe(prev);
    expect(result).toEqual(next);
  });
});
