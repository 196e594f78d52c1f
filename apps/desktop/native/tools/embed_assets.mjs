// Compresses every file of the front end's build output with Brotli (quality 11, 22-bit window)
// and writes a C++ source holding the compressed bytes, keyed by absolute path, with the SHA-256
// policy hash of each decoded script file.
//   node embed_assets.mjs <dist folder> <output .cpp>
import {createHash} from 'node:crypto';
import {mkdirSync, readdirSync, readFileSync, statSync, writeFileSync} from 'node:fs';
import {dirname, join, relative, sep} from 'node:path';
import {brotliCompressSync, constants} from 'node:zlib';

const [dist, output] = process.argv.slice(2);
if (!dist || !output) {
  console.error('usage: embed_assets.mjs <dist folder> <output .cpp>');
  process.exit(2);
}

function walk(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const files = walk(dist)
  .map((path) => ({path, key: '/' + relative(dist, path).split(sep).join('/')}))
  .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
if (!files.some((f) => f.key === '/index.html')) {
  console.error(`embed_assets: ${dist} has no index.html`);
  process.exit(1);
}

const cString = (text) => JSON.stringify(text);
const lines = [
  '// Generated from the front end\'s build output; do not edit.',
  '#include <array>',
  '#include <cstdint>',
  '',
  '#include "corvane/assets.hpp"',
  '',
  'namespace corvane::assets {',
  'namespace {',
];
const entries = [];
const scriptHashes = [];
files.forEach((file, index) => {
  const raw = readFileSync(file.path);
  const packed = brotliCompressSync(raw, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
    },
  });
  const bytes = [];
  for (let i = 0; i < packed.length; i += 24) {
    bytes.push('    ' + Array.from(packed.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, '0')},`).join(''));
  }
  lines.push(`alignas(16) constexpr std::uint8_t file${index}[] = {`, ...bytes, '};');
  entries.push(`    Asset{${cString(file.key)}, std::span<const std::uint8_t>(file${index}), ${raw.length}},`);
  if (file.key.endsWith('.js')) {
    scriptHashes.push(`'sha256-${createHash('sha256').update(raw).digest('base64')}'`);
  }
});
lines.push(
  `constexpr std::array<Asset, ${entries.length}> table{{`,
  ...entries,
  '}};',
  `constexpr std::array<std::string_view, ${scriptHashes.length}> scripts{{`,
  ...scriptHashes.map((h) => `    ${cString(h)},`),
  '}};',
  '}  // namespace',
  '',
  'std::span<const Asset> embedded_assets() { return table; }',
  'std::span<const std::string_view> embedded_script_hashes() { return scripts; }',
  '',
  '}  // namespace corvane::assets',
  '',
);
mkdirSync(dirname(output), {recursive: true});
writeFileSync(output, lines.join('\n'));
