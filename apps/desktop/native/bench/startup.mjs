// Start-up benchmark of the program (not run by the tests): time from exec to "Corvane started",
// from exec to both windows holding their snapshot, and the memory (PSS) of the whole program
// (browser, zygote, renderer and GPU processes included) with both windows hidden, beside an
// empty two-view Qt WebEngine shell measured in the same run.
//
// Then the cost at rest: the program (its earbuds connected, controls open) and the empty shell,
// side by side, each with both windows hidden, with the main window shown and with the quick panel
// shown: the CPU share of one core and the wake-ups (context switches) of all their processes and
// threads. Then the cost of one world change during a storm of battery edits 150 ms apart, with
// both windows hidden and with the main window shown. Last, the cost of a status that stays busy
// (the earbuds' link up, the earbuds silent: "reading earbud status…" with its pulsing dot), with
// the main window shown and with the quick panel shown, beside the empty shell.
//
//   cmake --preset release && cmake --build --preset release --target corvane_devtools bench_empty_shell
//   (cd tests/e2e && npm ci) && node apps/desktop/native/bench/startup.mjs [rounds] [--idle-seconds=60] \
//     [--busy-seconds=60]
//
// rounds 0 skips the start-up part, --idle-seconds=0 the rest and the storm, --busy-seconds=0 the
// busy status. Without a DISPLAY it starts its own Xvfb.
import {execFileSync, spawn} from 'node:child_process';
import {existsSync, readFileSync, readdirSync, renameSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../../..');
const e2e = join(repo, 'tests/e2e');
const require = createRequire(join(e2e, 'package.json'));
const puppeteer = require('puppeteer-core');
const {defaultWorld, makeHome, until, sleep} = await import(join(e2e, 'harness.mjs'));

const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const option = (name, fallback) => {
  const given = process.argv.slice(2).find((a) => a.startsWith(`--${name}=`));
  return given === undefined ? fallback : Number(given.slice(name.length + 3));
};
const rounds = Number(positional[0] ?? 5);
const idleSeconds = option('idle-seconds', 60);
const busySeconds = option('busy-seconds', 60);
const build = process.env.CORVANE_BUILD ?? join(repo, 'build/release');
const corvaneBin = join(build, 'apps/desktop/native/devtools/corvane');
const shellBin = join(build, 'apps/desktop/native/bench_empty_shell');
for (const bin of [corvaneBin, shellBin]) {
  if (!existsSync(bin)) throw new Error(`${bin} is missing: build the release preset's corvane_devtools and bench_empty_shell`);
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

async function startupPart() {
  const corvane = [];
  const shell = [];
  for (let i = 0; i < rounds; ++i) {
    corvane.push(await measureCorvane());
    shell.push(await measureShell());
  }
  const corvanePss = median(corvane.map((r) => r.pss));
  const shellPss = median(shell.map((r) => r.pss));
  console.log(`rounds: ${rounds} (medians)`);
  const started = ms(median(corvane.map((r) => r.startedAt)));
  console.log(`exec to "Corvane started":              ${started}  (goal < 400 ms)`);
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
}

// --- At rest and in a storm of world changes ---

const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// What a process of the tree is: the program itself (with Chromium's browser side and, in this
// setting, its GPU thread), a zygote, or a renderer (a zygote's child, keeping its command line).
function processKind(pid, parent, root) {
  if (pid === root) return 'program';
  try {
    const type = /--type=([\w-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' '));
    if (type?.[1] === 'zygote' && parent !== root) return 'renderer';
    return type ? type[1] : 'other';
  } catch {
    return 'other';
  }
}

// CPU time (clock ticks, the process's ended threads included) of each process of the tree, and
// the context switches and CPU time of each of their threads, now.
function usage(root) {
  const processes = new Map();
  const threads = new Map();
  const fields = (text) => text.slice(text.lastIndexOf(')') + 2).split(' ');
  for (const pid of tree(root)) {
    try {
      const stat = fields(readFileSync(`/proc/${pid}/stat`, 'utf8'));
      processes.set(pid, {kind: processKind(pid, Number(stat[1]), root), ticks: Number(stat[11]) + Number(stat[12])});
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const dir = `/proc/${pid}/task/${tid}`;
        const status = readFileSync(`${dir}/status`, 'utf8');
        const count = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
        const threadStat = fields(readFileSync(`${dir}/stat`, 'utf8'));
        threads.set(`${pid}/${tid}`, {
          kind: processes.get(pid).kind,
          name: /^Name:\s+(.*)$/m.exec(status)[1],
          switches: count('voluntary_ctxt_switches') + count('nonvoluntary_ctxt_switches'),
          ticks: Number(threadStat[11]) + Number(threadStat[12]),
        });
      }
    } catch {
      // ended meanwhile
    }
  }
  return {processes, threads, at: performance.now()};
}

// What the tree spent between two usages: CPU seconds in all, by process kind and by thread name,
// and wake-ups. A process or thread that appeared in between counts whole.
function spent(before, after) {
  const seconds = (after.at - before.at) / 1000;
  let ticks = 0;
  const byKind = new Map();
  for (const [pid, p] of after.processes) {
    const t = p.ticks - (before.processes.get(pid)?.ticks ?? 0);
    ticks += t;
    byKind.set(p.kind, (byKind.get(p.kind) ?? 0) + t);
  }
  let wakeups = 0;
  const byThread = new Map();
  const wakeupsByThread = new Map();
  for (const [id, t] of after.threads) {
    const was = before.threads.get(id);
    const woken = t.switches - (was?.switches ?? 0);
    wakeups += woken;
    const key = `${t.kind}:${t.name}`;
    byThread.set(key, (byThread.get(key) ?? 0) + t.ticks - (was?.ticks ?? 0));
    wakeupsByThread.set(key, (wakeupsByThread.get(key) ?? 0) + woken);
  }
  const cpu = ticks / clockTicks;
  return {seconds, cpu, share: (100 * cpu) / seconds, wakeups, byKind, byThread, wakeupsByThread};
}

async function shownWindows() {
  const ids = (() => {
    try {
      const search = ['search', '--onlyvisible', '--name', '^Corvane$'];
      // A window that goes while xdotool walks the tree makes it complain: that is no error here.
      return execFileSync('xdotool', search, {stdio: ['ignore', 'pipe', 'ignore']}).toString().split('\n');
    } catch {
      return [];
    }
  })().filter(Boolean);
  return ids.map((id) => {
    const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(execFileSync('xdotool', ['getwindowgeometry', id]).toString());
    return {id, label: Number(w) === 340 && Number(h) === 356 ? 'quick' : 'main'};
  });
}

// The world of the benchmark: the test world's pair of earbuds, whose battery the storm edits.
function writeWorld(home, world) {
  const scratch = `${home.worldFile}.next`;
  writeFileSync(scratch, JSON.stringify(world));
  renameSync(scratch, home.worldFile);
}
const device = defaultWorld.pairedDevices[0];
const worldWithLeft = (left) => ({
  ...defaultWorld,
  pairedDevices: [{...device, earbuds: {...device.earbuds, battery: {...device.earbuds.battery, left}}}],
});

// The program, started with its earbuds connected and then driven from window state to window
// state by second launches, as a user would.
class RestingCorvane {
  // Starts the program on `world` in a home of its own, its output read and let go.
  startOn(world) {
    this.home = makeHome(world);
    this.port = freePort();
    this.child = spawn(corvaneBin, [], {
      env: this.home.env({QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}`}),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child.stdout.resume();
    this.child.stderr.resume();
  }

  async start() {
    this.startOn(worldWithLeft(82));
    await this.withPage('main', async (main) => {
      await until(() => main.$('.status-line'), 20000, 'the Dashboard');
      await until(
        () =>
          main.evaluate(() => {
            const button = [...document.querySelectorAll('main button')].find(
              (b) => b.textContent.trim() === 'Connect to Computer' && !b.disabled,
            );
            button?.click();
            return document.querySelector('.status-line')?.dataset.tone === 'ok';
          }),
        40000,
        'the earbuds connected',
      );
    });
  }

  // Runs `work` with the window's page over a DevTools connection made for it alone: an open
  // connection would have its own cost at rest.
  async withPage(label, work) {
    const browser = await until(
      () => puppeteer.connect({browserURL: `http://127.0.0.1:${this.port}`, defaultViewport: null}),
      20000,
      'DevTools',
    );
    try {
      const page = await until(async () => {
        for (const p of await browser.pages()) {
          if ((await p.evaluate(() => document.documentElement.dataset.window).catch(() => null)) === label) return p;
        }
        return undefined;
      }, 15000, `the window "${label}"`);
      return await work(page);
    } finally {
      await browser.disconnect();
    }
  }

  async launch(args) {
    const second = spawn(corvaneBin, args, {env: this.home.env(), stdio: 'ignore'});
    await new Promise((r) => second.on('exit', r));
  }

  async show(state) {
    for (const w of await shownWindows()) {
      if (w.label !== state) execFileSync('python3', [join(e2e, 'x11.py'), 'close', w.id]);
    }
    await until(async () => (await shownWindows()).every((w) => w.label === state), 5000, 'the windows hidden');
    if (state === 'main') await this.launch([]);
    if (state === 'quick') await this.launch(['--quick']);
    await until(async () => this.holds(state), 5000, `the window state "${state}"`);
  }

  async holds(state) {
    const shown = (await shownWindows()).map((w) => w.label);
    return state === 'hidden' ? shown.length === 0 : shown.length === 1 && shown[0] === state;
  }

  async stop() {
    this.child.kill('SIGTERM');
    await new Promise((r) => this.child.on('exit', r));
    this.home.remove();
  }
}

// The program whose earbuds' link is up while the earbuds stay silent: the controls are read for
// minutes, and both windows show the busy status "Connected · reading earbud status…".
class BusyCorvane extends RestingCorvane {
  async start() {
    this.startOn({...defaultWorld, pairedDevices: [{...device, connected: true,
      earbuds: {...device.earbuds, silent: true}}]});
    if (!(await this.busy())) throw new Error('the busy status did not show');
  }

  // Whether both windows show the busy status.
  async busy() {
    const tone = (page) => until(() => page.$eval('.status-line', (s) => s.dataset.tone), 20000, 'the status line');
    const both = [await this.withPage('main', tone), await this.withPage('quick', tone)];
    return both.every((t) => t === 'busy');
  }
}

class RestingShell {
  async start() {
    this.home = makeHome();
    this.child = spawn(shellBin, [], {env: this.home.env(), stdio: ['pipe', 'pipe', 'pipe']});
    this.out = '';
    this.child.stdout.on('data', (d) => (this.out += d));
    this.child.stderr.resume();
    await until(() => this.out.includes('ready'), 20000, 'the empty shell');
    // A view hidden at once after its first load now and then keeps its compositor ticking until
    // it is shown again: each is shown once more, so the yardstick starts quiet.
    for (const state of ['main', 'quick', 'hidden']) {
      await this.show(state);
      await sleep(1000);
    }
  }

  async show(state) {
    const answers = this.out.split('shown').length;
    this.child.stdin.write(`${{hidden: 'hidden', main: 'first', quick: 'second'}[state]}\n`);
    await until(() => this.out.split('shown').length > answers, 5000, 'the empty shell shown');
  }

  async stop() {
    this.child.kill('SIGTERM');
    await new Promise((r) => this.child.on('exit', r));
    this.home.remove();
  }
}

const percent = (x) => `${x.toFixed(2)} %`;
const busiest = (byName, n) => [...byName].filter(([, x]) => x > 0).sort((a, b) => b[1] - a[1]).slice(0, n);
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const settleMs = 8000;

// Shows `state` in the shell and then the program (a window shown after the quick panel would take
// its focus, which hides it), lets both settle, and measures both for `seconds`.
async function measureShown(corvane, shell, state, seconds) {
  await shell.show(state);
  await corvane.show(state);
  await sleep(settleMs);
  const before = [usage(corvane.child.pid), usage(shell.child.pid)];
  const load = loadavg();
  await sleep(seconds * 1000);
  const [c, s] = [spent(before[0], usage(corvane.child.pid)), spent(before[1], usage(shell.child.pid))];
  return {c, s, load: `${load} -> ${loadavg()}`};
}

// One row of a side-by-side table.
const sideBySideRow = (state, width, {c, s, load}, remark) =>
  `  ${state.padEnd(width)} | ${percent(c.share).padStart(11)} | ${String(c.wakeups).padStart(16)} | ` +
  `${percent(s.share).padStart(9)} | ${String(s.wakeups).padStart(14)} | ${load}${remark}`;

async function restPart(corvane, shell) {
  console.log(`\nat rest, ${idleSeconds} s each (CPU share of one core, all processes; ` +
    'wake-ups = context switches of all threads):');
  console.log('  windows shown   | Corvane CPU | Corvane wake-ups | shell CPU | shell wake-ups | load (1, 5, 15 min)');
  const results = [];
  for (const state of ['hidden', 'main', 'quick']) {
    const measured = await measureShown(corvane, shell, state, idleSeconds);
    const kept = (await corvane.holds(state)) ? '' : '  (the window state did not hold)';
    results.push({state, ...measured});
    console.log(sideBySideRow(state, 15, measured, kept));
  }
  for (const {state, s} of results.filter((r) => r.s.wakeups > 20 * idleSeconds)) {
    console.log(`  the empty shell woke ${s.wakeups} times with ${state}: its compositor kept ticking, so it ` +
      'is no fair yardstick there');
  }
  for (const {state, c, s} of results.filter((r) => r.state !== 'hidden')) {
    const met = c.share <= 0.5 && c.wakeups <= 2 * s.wakeups;
    console.log(`  ${state} shown: ${met ? 'within' : 'NOT within'} the goal (<= 0.50 % and <= 2x the shell's ` +
      `wake-ups: ${(c.wakeups / Math.max(1, s.wakeups)).toFixed(2)}x)`);
  }
  for (const {state, c, s} of results) {
    const top = busiest(c.byThread, 4).map(([n, t]) => `${n} ${((t * 1000) / clockTicks).toFixed(0)} ms`);
    console.log(`  Corvane ${state}, busiest threads: ${top.join(', ') || 'none'}`);
    const woken = (w) => busiest(w, 6).map(([n, x]) => `${n} ${x}`).join(', ') || 'none';
    console.log(`    most woken threads: Corvane ${woken(c.wakeupsByThread)}; shell ${woken(s.wakeupsByThread)}`);
  }
}

// Battery edits 150 ms apart. The left battery value is watched in the page of the window shown
// (the main window's while both are hidden) by a recorder placed beforehand and read afterwards,
// so no DevTools connection runs during the storm.
async function stormPart(corvane, edits = 40, gapMs = 150) {
  console.log(`\na storm of ${edits} battery edits ${gapMs} ms apart, the earbuds connected ` +
    '(CPU per change beyond the rate at rest just before):');
  let left = 82;
  for (const state of ['hidden', 'main', 'quick']) {
    await corvane.show(state);
    const watched = state === 'quick' ? 'quick' : 'main';
    await corvane.withPage(watched, (page) =>
      page.evaluate(() => {
        window.__shown = [];
        const meter = () => document.querySelector('[role=meter][aria-label="Left battery"]');
        window.__recorder?.disconnect();
        window.__recorder = new MutationObserver(() => {
          const value = meter()?.getAttribute('aria-valuetext');
          if (value !== window.__shown.at(-1)?.value) window.__shown.push({value, at: Date.now()});
        });
        window.__recorder.observe(document.body, {subtree: true, childList: true, attributes: true});
      }),
    );
    await sleep(settleMs);
    const rest = usage(corvane.child.pid);
    await sleep(3000);
    const before = usage(corvane.child.pid);
    const restRate = spent(rest, before).cpu / spent(rest, before).seconds;
    const started = Date.now();
    let lastEdit = 0;
    for (let i = 0; i < edits; ++i) {
      left = left > 20 ? left - 1 : 82;
      writeWorld(corvane.home, worldWithLeft(left));
      lastEdit = Date.now();
      await sleep(Math.max(0, started + (i + 1) * gapMs - Date.now()));
    }
    await sleep(2000);
    const s = spent(before, usage(corvane.child.pid));
    const shown = await corvane.withPage(watched, (page) => page.evaluate(() => window.__shown));
    const last = shown.find((r) => r.value === `${left}%`);
    const perChange = ((s.cpu - restRate * s.seconds) * 1000) / edits;
    const perEdit = (ticks) => ((ticks * 1000) / clockTicks / edits).toFixed(1);
    const kinds = [...s.byKind].filter(([, t]) => t > 0).map(([k, t]) => `${k} ${perEdit(t)}`);
    const top = busiest(s.byThread, 6).map(([n, t]) => `${n} ${perEdit(t)} ms`);
    console.log(
      `  ${state === 'hidden' ? 'windows hidden' : `${state} shown`}: ${percent(s.share)} of one core over ` +
        `${s.seconds.toFixed(1)} s, ${perChange.toFixed(1)} ms of CPU per change (by process: ${kinds.join(', ')}), ` +
        `${s.wakeups} wake-ups; values drawn in ${watched}: ${shown.length}, the last ` +
        `${last ? `${last.at - lastEdit} ms after the last edit` : 'never'}`,
    );
    console.log(`    busiest threads per change: ${top.join(', ')}; load ${loadavg()}`);
  }
}

// A busy status shown for busySeconds in each window, the empty shell beside it.
async function busyPart(shell) {
  const corvane = new BusyCorvane();
  try {
    await corvane.start();
    await sleep(30000);
    console.log(`\na busy status shown, ${busySeconds} s each (CPU share of one core, all processes):`);
    console.log('  window shown | Corvane CPU | Corvane wake-ups | shell CPU | shell wake-ups | load (1, 5, 15 min)');
    for (const state of ['main', 'quick']) {
      const measured = await measureShown(corvane, shell, state, busySeconds);
      const {c} = measured;
      const held = (await corvane.holds(state)) && (await corvane.busy()) ? '' : '  (the busy window state did not hold)';
      console.log(sideBySideRow(state, 12, measured, held));
      console.log(`    ${c.share <= 2 ? 'within' : 'NOT within'} the goal (<= 2.00 % of one core); busiest threads: ` +
        busiest(c.byThread, 4).map(([n, t]) => `${n} ${((t * 1000) / clockTicks).toFixed(0)} ms`).join(', '));
    }
  } finally {
    await corvane.stop().catch(() => undefined);
  }
}

if (rounds > 0) await startupPart();
if (idleSeconds > 0) {
  const corvane = new RestingCorvane();
  const shell = new RestingShell();
  try {
    await shell.start();
    await corvane.start();
    // Past the work either does in its first minute (Chromium's deferred start-up tasks).
    await sleep(30000);
    await restPart(corvane, shell);
    await stormPart(corvane);
  } finally {
    await corvane.stop().catch(() => undefined);
    await shell.stop().catch(() => undefined);
  }
}
if (busySeconds > 0) {
  const shell = new RestingShell();
  try {
    await shell.start();
    await busyPart(shell);
  } finally {
    await shell.stop().catch(() => undefined);
  }
}
xvfb?.kill();
