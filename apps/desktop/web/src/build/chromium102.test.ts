// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const script = join(__dirname, "../../scripts/check-chromium102.mjs");
let dir = "";

function check(files: Record<string, string>): { ok: boolean; output: string } {
  dir = mkdtempSync(join(tmpdir(), "chromium102-"));
  mkdirSync(join(dir, "assets"));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  try {
    return { ok: true, output: execFileSync("node", [script, dir], { encoding: "utf8", stdio: "pipe" }) };
  } catch (error) {
    return { ok: false, output: String((error as { stderr?: string }).stderr) };
  }
}

afterEach(() => rmSync(dir, { recursive: true, force: true }));

describe("the Chromium 102 build check", () => {
  // The check's own inputs, each a feature Chromium 102 lacks; they are written in two parts so
  // that no source file of the front end holds one whole.
  const lacking = (...parts: string[]) => parts.join("");
  it.each([
    ["assets/a.css", lacking(".a{color:color-", "mix(in srgb,red 50%,blue)}"), "color-mix()"],
    ["assets/a.css", lacking(".a:", "has(.b){color:red}"), ":has()"],
    ["assets/a.css", lacking("@", "container (min-width: 400px){.a{color:red}}"), "container queries"],
    ["assets/a.css", ".a{scale:.98}", "the standalone scale property"],
    ["assets/a.js", lacking("const b=a.to", "Sorted();"), "Array.prototype.toSorted"],
  ])("rejects %s holding %s", (name, text, rule) => {
    const result = check({ "index.html": "<!doctype html>", [name]: text });
    expect(result.ok).toBe(false);
    expect(result.output).toContain(rule);
  });

  it("passes the transform function and ordinary code", () => {
    const result = check({
      "index.html": "<!doctype html>",
      "assets/a.css": ".a{transform:scale(.98);transition-property:transform}.b{color:rgb(var(--text-rgb) / .03)}",
      "assets/a.js": "const b=[...a].sort();",
    });
    expect(result).toMatchObject({ ok: true });
  });
});
