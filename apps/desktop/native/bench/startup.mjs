// Start-up benchmark of the program (not run by the tests): time from exec to "Corvane started",
// from exec to both windows holding their snapshot, and the memory (PSS) of the whole program
// (browser, zygote, renderer and GPU processes included) with both windows hidden, beside an
// empty two-view Qt WebEngine shell measured in the same run.
//
//   cmake --preset e2e -DCORVANE_BENCH=ON && cmake --build build/e2e --target corvane bench_empty_shell
//   (cd tests/e2e && npm ci) && node apps/desktop/native/bench/startup.mjs [rounds]
//
// Without a DISPLAY it starts its own Xvfb.
import {execFileSync, spawn} from 'node:child_process';
import {existsSync, readFileSync, readdirSync} from 'node:fs';
import {createRequire} from 'node:module';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../../..');
const e2e = join(repo, 'tests/e2e');
const require = createRequire(join(e2e, 'package.json'));
const puppeteer = require('puppeteer-core');
const {makeHome, until, sleep} = await import(join(e2e, 'harness.mjs'));

const rounds = Number(process.argv[2] ?? 5);
const build = process.env.CORVANE_BUILD ?? join(repo, 'build/e2e');
const corvaneBin = join(build, 'apps/desktop/native/corvane');
const shellBin = join(build, 'apps/desktop/native/bench_empty_shell');
for (const bin of [corvaneBin, shellBin]) {
  if (!existsSync(bin)) throw new Error(`${bin} is missing: build the e2e preset with CORVANE_BENCH=ON`);
}

let xvfb;
if (!process.env.DISPLAY) {
  xvfb = spawn('Xvfb', [':87', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {stdio: 'ignore'});
  process.env.DISPLAY = ':87';
  await sleep(500);
}

// Every process below `root`, itself included.
function tree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const all = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    all.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return all;
}

// PSS of the tree, and the anonymous part alone: the file-backed part of PSS shrinks when other
// programs on the machine map the same libraries, the anonymous part does not.
function pssKiB(root, field = 'Pss') {
  let total = 0;
  for (const pid of tree(root)) {
    try {
      const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (match) total += Number(match[1]);
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

// The settled footprint: after a pause, the least of a few samples, so that a transient
// allocation at the moment of one sample does not decide the figure.
async function settledPssKiB(root) {
  await sleep(3000);
  let least = Infinity;
  let anon = Infinity;
  for (let i = 0; i < 6; ++i) {
    least = Math.min(least, pssKiB(root));
    anon = Math.min(anon, pssKiB(root, 'Pss_Anon'));
    await sleep(500);
  }
  return {least, anon};
}

function freePort() {
  return 20000 + Math.floor(Math.random() * 20000);
}

async function measureCorvane() {
  const home = makeHome();
  const port = freePort();
  const started = performance.now();
  const child = spawn(corvaneBin, [], {
    env: home.env({QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`}),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let startedAt;
  child.stdout.on('data', (d) => {
    out += d;
    if (startedAt === undefined && out.includes('Corvane started')) startedAt = performance.now() - started;
  });
  child.stderr.resume();
  try {
    const browser = await until(
      () => puppeteer.connect({browserURL: `http://127.0.0.1:${port}`, defaultViewport: null}),
      20000,
      'DevTools',
    );
    const state = async () => {
      const pages = await browser.pages();
      const states = await Promise.all(
        pages.map((p) =>
          p
            .evaluate(() => ({
              window: document.documentElement.dataset.window ?? null,
              rendered: (document.getElementById('root')?.childElementCount ?? 0) > 0,
              // The front end's marks of a load still running and of one that failed.
              loading: document.querySelector('.loading, .quick-loading') !== null,
              failed: document.querySelector('.load-error, .quick-failed') !== null,
            }))
            .catch(() => null),
        ),
      );
      return states.filter(Boolean);
    };
    let pagesAt;
    let snapshotAt;
    let failed = false;
    const deadline = performance.now() + 15000;
    while (performance.now() < deadline) {
      const states = await state();
      const both = states.filter((s) => s.window && s.rendered);
      if (pagesAt === undefined && both.length >= 2) pagesAt = performance.now() - started;
      if (both.length >= 2 && both.every((s) => !s.failed && !s.loading)) {
        snapshotAt = performance.now() - started;
        break;
      }
      if (both.length >= 2 && both.some((s) => s.failed)) {
        failed = true;
        break;
      }
      await sleep(5);
    }
    // Both windows hidden: the main window is closed (which hides it), the quick panel never shown.
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Corvane$']).toString().split('\n');
    for (const id of ids.filter(Boolean)) execFileSync('python3', [join(e2e, 'x11.py'), 'close', id]);
    // The DevTools sessions cost memory of their own: gone before the figure is taken.
    await browser.disconnect();
    const {least: pss, anon} = await settledPssKiB(child.pid);
    return {startedAt, pagesAt, snapshotAt, failed, pss, anon};
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.on('exit', r));
    home.remove();
  }
}

async function measureShell() {
  const home = makeHome();
  const child = spawn(shellBin, [], {env: home.env(), stdio: ['ignore', 'pipe', 'pipe']});
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.resume();
  try {
    await until(() => out.includes('ready'), 20000, 'the empty shell');
    const {least: pss, anon} = await settledPssKiB(child.pid);
    return {pss, anon};
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.on('exit', r));
    home.remove();
  }
}

const median = (values) => {
  const v = values.filter((x) => x !== undefined).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : undefined;
};
const ms = (x) => (x === undefined ? 'not reached' : `${x.toFixed(0)} ms`);

const corvane = [];
const shell = [];
for (let i = 0; i < rounds; ++i) {
  corvane.push(await measureCorvane());
  shell.push(await measureShell());
}
const corvanePss = median(corvane.map((r) => r.pss));
const shellPss = median(shell.map((r) => r.pss));
console.log(`rounds: ${rounds} (medians)`);
console.log(`exec to "Corvane started":              ${ms(median(corvane.map((r) => r.startedAt)))}  (goal < 400 ms)`);
console.log(`exec to both windows' front ends drawn:  ${ms(median(corvane.map((r) => r.pagesAt)))}`);
const snapshot = median(corvane.map((r) => r.snapshotAt));
console.log(
  `exec to both windows holding a snapshot: ${ms(snapshot)}` +
    (snapshot === undefined && corvane.some((r) => r.failed) ? '  (the pages could not load one)' : ''),
);
console.log(`PSS, both windows hidden: Corvane ${(corvanePss / 1024).toFixed(1)} MiB, empty shell ` +
  `${(shellPss / 1024).toFixed(1)} MiB, ratio ${(corvanePss / shellPss).toFixed(3)}  (goal <= 1.15)`);
const corvaneAnon = median(corvane.map((r) => r.anon));
const shellAnon = median(shell.map((r) => r.anon));
console.log(`  of it anonymous: Corvane ${(corvaneAnon / 1024).toFixed(1)} MiB, empty shell ` +
  `${(shellAnon / 1024).toFixed(1)} MiB, ratio ${(corvaneAnon / shellAnon).toFixed(3)}`);
xvfb?.kill();
