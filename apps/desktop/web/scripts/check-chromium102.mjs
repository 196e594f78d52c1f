// Fails when the build output uses what Chromium 102 (Qt WebEngine 6.4) lacks
// and the bundler lets through unchanged.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { extname, join } from "node:path";

const rules = [
  { name: "color-mix()", pattern: /color-mix\(/, in: [".css", ".js", ".html"] },
  { name: ":has()", pattern: /:has\(/, in: [".css", ".js", ".html"] },
  { name: "container queries", pattern: /@container\b|\bcontainer-type\s*:/, in: [".css", ".js", ".html"] },
  // The property, not the transform function: "scale:" at a declaration start.
  { name: "the standalone scale property", pattern: /(^|[{;\s])scale\s*:/, in: [".css", ".html"] },
  { name: "Array.prototype.toSorted", pattern: /\btoSorted\b/, in: [".js", ".html"] },
];

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const root = process.argv[2] ?? "dist";
let failures = 0;
let checked = 0;
for (const path of files(root)) {
  const ext = extname(path);
  if (![".css", ".js", ".html"].includes(ext)) continue;
  checked++;
  const text = readFileSync(path, "utf8");
  for (const rule of rules) {
    if (!rule.in.includes(ext)) continue;
    const match = rule.pattern.exec(text);
    if (match) {
      const line = text.slice(0, match.index).split("\n").length;
      const context = text.slice(Math.max(0, match.index - 40), match.index + 40).replace(/\s+/g, " ");
      console.error(`${path}:${line}: ${rule.name} is not in Chromium 102: …${context}…`);
      failures++;
    }
  }
}
if (checked === 0) {
  console.error(`no built files under ${root}`);
  process.exit(1);
}
if (failures > 0) process.exit(1);
console.log(`chromium102: ${checked} files checked, nothing Chromium 102 lacks`);
