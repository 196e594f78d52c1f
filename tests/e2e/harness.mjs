// Starts the real test build of the program on a simulated world of the test's own, with a
// temporary configuration folder, a private runtime folder and a loopback remote-debugging port,
// and finds its windows over the DevTools protocol.
// First of all, an X server and a session bus when the run has none.
import './session.mjs';
import assert from 'node:assert/strict';
import {execFile, execFileSync, spawn} from 'node:child_process';
import {mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
// The test program (remote debugging allowed) and, beside it in the same tree, the shipped one.
export const corvaneBin = process.env.CORVANE_BIN ?? join(repo, 'build/release/apps/desktop/native/devtools/corvane');
export const shippedBin = process.env.CORVANE_SHIPPED_BIN ?? join(repo, 'build/release/apps/desktop/native/corvane');
export const artifacts = process.env.CORVANE_E2E_ARTIFACTS ?? join(repo, 'build/e2e/artifacts');
const run = promisify(execFile);

// The world of one pair of Galaxy Buds3 Pro, paired and not yet connected.
export const defaultWorld = {
  adapter: {powered: true, authorised: true},
  pairedDevices: [
    {
      address: 'AC:80:0A:5E:3F:9B',
      name: 'Galaxy Buds3 Pro (3F9B)',
      connected: false,
      earbuds: {model: 'buds3Pro', battery: {left: 82, right: 78, case: 64}},
    },
  ],
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What `promise` gives within `ms`, else null. The timer is cleared, so a test file's process
// does not stay alive for the rest of it after its last test.
export async function within(promise, ms) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r(null), ms)));
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// Polls `check` until it returns a truthy value or `ms` pass.
export async function until(check, ms = 10000, what = 'condition') {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(100);
  }
}

// One temporary home of a run: configuration, runtime folder and world file.
export function makeHome(world = defaultWorld) {
  const root = mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
  const runtimeDir = join(root, 'run');
  mkdirSync(runtimeDir, {mode: 0o700});
  chmodSync(runtimeDir, 0o700);
  const config = join(root, 'config');
  mkdirSync(config);
  const worldFile = join(root, 'world.json');
  writeFileSync(worldFile, JSON.stringify(world));
  return {
    root,
    runtimeDir,
    config,
    worldFile,
    settingsFile: join(config, 'app.corvane.desktop', 'settings.json'),
    env(extra = {}) {
      const env = {
        ...process.env,
        XDG_RUNTIME_DIR: runtimeDir,
        XDG_CONFIG_HOME: config,
        CORVANE_SIM_WORLD: worldFile,
        NO_COLOR: '1',
        ...extra,
      };
      if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
      return env;
    },
    remove() {
      rmSync(root, {recursive: true, force: true});
    },
  };
}

// Runs the program to its end (a launch that is expected to end by itself).
export function runToEnd(home, args = [], extraEnv = {}, timeoutMs = 15000) {
  return new Promise((resolveRun) => {
    const started = Date.now();
    const child = spawn(corvaneBin, args, {env: home.env(extraEnv), stdio: ['ignore', 'pipe', 'pipe']});
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolveRun({code, signal, stdout, stderr, ms: Date.now() - started});
    });
  });
}

// A running program with the DevTools connection to its pages.
export class Corvane {
  // On a loaded machine the virtual display now and then refuses a connection ("could not
  // connect to display"), and Qt ends the program at once: that start is tried again.
  // `prefix` is a command the program runs under, such as ['unshare', '--pid', '--fork'].
  static async start(home, args = [], extraEnv = {}, prefix = []) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await Corvane.startOnce(home, args, extraEnv, prefix);
      } catch (error) {
        if (attempt >= 3 || !error.displayRefused) throw error;
        await sleep(500);
      }
    }
  }

  static async startOnce(home, args, extraEnv, prefix = []) {
    const app = await Corvane.launch(home, args, extraEnv, prefix);
    await app.connect();
    return app;
  }

  // Starts the program and returns at once, for a test that acts while it starts; connect()
  // then waits for the start and the DevTools connection.
  static async launch(home, args = [], extraEnv = {}, prefix = []) {
    const port = await freePort();
    const [command, ...argv] = [...prefix, corvaneBin, ...args];
    const child = spawn(command, argv, {
      env: home.env({QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...extraEnv}),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const app = new Corvane(child, port, home);
    app.prefixed = prefix.length > 0;
    return app;
  }

  async connect() {
    const app = this;
    const {child, port} = this;
    await until(() => app.stdout.includes('Corvane started') || app.exited, 20000, '"Corvane started"');
    if (app.exited) {
      // The exit can come before the last of its output: wait briefly for the pipes to close.
      await within(new Promise((r) => child.once('close', r)), 1000);
      const error = new Error(`corvane ended at start: ${JSON.stringify(app.exited)}\n${app.stdout}\n${app.stderr}`);
      error.displayRefused = /could not connect to display/.test(app.stdout + app.stderr);
      throw error;
    }
    app.browser = await until(
      () => puppeteer.connect({browserURL: `http://127.0.0.1:${port}`, defaultViewport: null}),
      15000,
      'the DevTools endpoint',
    );
    return app;
  }

  constructor(child, port, home) {
    this.child = child;
    this.port = port;
    this.home = home;
    this.stdout = '';
    this.stderr = '';
    this.exited = null;
    child.stdout.on('data', (d) => (this.stdout += d));
    child.stderr.on('data', (d) => (this.stderr += d));
    this.done = new Promise((r) =>
      child.on('exit', (code, signal) => {
        this.exited = {code, signal};
        r(this.exited);
      }),
    );
  }

  // The page of the window with this label, once its front end has said which window it is.
  async page(label) {
    return until(async () => {
      for (const page of await this.browser.pages()) {
        const kind = await page.evaluate(() => document.documentElement.dataset.window).catch(() => undefined);
        if (kind === label) return page;
      }
      return undefined;
    }, 15000, `the window "${label}"`);
  }

  async visibility(label) {
    const page = await this.page(label);
    return page.evaluate(() => document.visibilityState);
  }

  // The X window of a shown window, told apart by its size.
  async xWindow(label) {
    const {stdout} = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvane$']).catch(() => ({stdout: ''}));
    for (const id of stdout.split('\n').filter(Boolean)) {
      const geometry = (await run('xdotool', ['getwindowgeometry', id])).stdout;
      const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry) ?? [];
      const isQuick = Number(w) === 340 && Number(h) === 356;
      if ((label === 'quick') === isQuick) return id;
    }
    return undefined;
  }

  async closeWindow(label) {
    const id = await this.xWindow(label);
    if (!id) throw new Error(`the window "${label}" is not shown`);
    await run('python3', [join(here, 'x11.py'), 'close', id]);
  }

  async screenshot(label, name) {
    const id = await this.xWindow(label);
    if (!id) return undefined;
    mkdirSync(artifacts, {recursive: true});
    const file = join(artifacts, `${name}.png`);
    await run('import', ['-window', id, file]).catch(() => undefined);
    return file;
  }

  // The program's own process: under a prefix such as unshare, the prefix's one child.
  programPid() {
    const {pid} = this.child;
    if (!this.prefixed) return pid;
    try {
      const program = Number(readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ')[0]);
      return program > 0 ? program : undefined;
    } catch {
      // Ended meanwhile.
      return undefined;
    }
  }

  // A prefix keeps SIGTERM to itself: the program is sent it.
  terminate() {
    if (!this.prefixed) return this.child.kill('SIGTERM');
    const program = this.programPid();
    try {
      if (program) process.kill(program, 'SIGTERM');
    } catch {
      // Ended meanwhile.
    }
  }

  // The share of one core the program's own process (all its threads, user and system time, not
  // the web engine's processes) uses over `ms` of the wall clock.
  async cpuShare(ms = cpuWindowMs) {
    const pid = this.programPid();
    const started = [process.hrtime.bigint(), cpuSeconds(pid)];
    await sleep(ms);
    const ended = [process.hrtime.bigint(), cpuSeconds(pid)];
    return (ended[1] - started[1]) / (Number(ended[0] - started[0]) / 1e9);
  }

  async stop() {
    await this.browser?.disconnect().catch(() => undefined);
    if (!this.exited) {
      this.terminate();
      const ended = await within(this.done, 10000);
      if (!ended) {
        this.child.kill('SIGKILL');
        await this.done;
      }
    }
    return this.exited;
  }
}

// How long the CPU of a program at rest is read.
const cpuWindowMs = 3000;
// Before that, the program finishes what the test's last steps set off (a page drawn, a window
// shown, the DevTools answered), which takes a few percent of a core for a second or two: it has
// settled once a second passes in which it uses at most a tick or so of CPU. A program that never
// settles, as a busy loop, is read after the limit.
const quietWindowMs = 1000;
const quietShare = 0.015;
const settleLimitMs = 10000;
// What a program at rest stays far below, and one that spins, even on one busy core of a loaded
// machine, far above.
const restingShare = 0.1;

let clockTick;
// The CPU time a process has used so far, user and system of all its threads, in seconds.
function cpuSeconds(pid) {
  clockTick ??= Number(execFileSync('getconf', ['CLK_TCK'], {encoding: 'utf8'}));
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // The command name, in parentheses, may hold anything: the fields after it start with the state.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const [utime, stime] = [fields[11], fields[12]].map(Number);
  return (utime + stime) / clockTick;
}

// Reads the program's CPU over a few seconds, once the test has brought it to the state `what`,
// seen it there and let it settle, and fails when it works as a busy loop would. `t` gets the
// figure.
export async function expectAtRest(app, what, t) {
  const settleBy = Date.now() + settleLimitMs;
  while (Date.now() < settleBy && (await app.cpuShare(quietWindowMs)) > quietShare);
  const share = await app.cpuShare();
  const figure = `${(share * 100).toFixed(1)} % of a core`;
  t?.diagnostic(`CPU ${what}: ${figure}`);
  assert.ok(
    share < restingShare,
    `the program at rest ${what} used ${figure} over ${cpuWindowMs / 1000} s (bound ${restingShare * 100} %)`,
  );
}

// Shows the quick panel the way a second launch does.
export async function showQuick(app, home) {
  const second = await runToEnd(home, ['--quick']);
  if (second.code !== 0) throw new Error(`"corvane --quick" ended with ${second.code}: ${second.stderr}`);
  await until(async () => (await app.visibility('quick')) === 'visible', 5000, 'the quick panel shown');
}

// Makes the main window's page with this sidebar label current.
export async function nav(page, label) {
  await (await page.$(`nav[aria-label="Sections"] button[title="${label}"]`)).click();
  await until(
    () => page.$eval(`nav button[title="${label}"]`, (b) => b.getAttribute('aria-current') === 'page'),
    5000,
    `the page ${label}`,
  );
}

// A button found by its visible text, optionally inside a container.
export async function button(page, label, within = 'main') {
  const handle = await until(
    async () =>
      (await page.evaluateHandle(
        (within, label) =>
          [...document.querySelectorAll(`${within} button`)].find((b) => b.textContent.trim() === label) ?? null,
        within,
        label,
      )).asElement(),
    10000,
    `the button "${label}"`,
  );
  await handle.scrollIntoView();
  return handle;
}

// Waits until the page runs no animation but endless ones, so a screenshot shows it settled.
export async function animationsEnded(page) {
  await until(
    () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
      ),
    5000,
    'the animations to end',
  );
}

// Reloads a window's page with a hook that keeps the page's own channel object as
// window.__bridge, so a test calls the real bridge through the page's channel; the events the
// page receives are kept in window.__events as {name, payload, at}.
export async function bridgedPage(app, label) {
  const page = await app.page(label);
  await page.evaluateOnNewDocument(() => {
    let Real;
    function Wrapped(transport, ready) {
      return new Real(transport, (channel) => {
        const bridge = channel.objects.bridge;
        window.__events = [];
        bridge.event.connect((name, payload) => window.__events.push({name, payload, at: performance.now()}));
        window.__bridge = bridge;
        ready(channel);
      });
    }
    Object.defineProperty(window, 'QWebChannel', {
      configurable: true,
      get: () => (Real ? Wrapped : undefined),
      set: (value) => {
        Real = value;
      },
    });
  });
  await page.reload();
  await until(() => page.evaluate(() => Boolean(window.__bridge)), 10000, `the bridge of "${label}"`);
  // The page has subscribed and read its snapshot.
  await until(() => page.evaluate(() => document.documentElement.dataset.window), 10000, 'the page');
  return page;
}

// One command through a page from bridgedPage: {ok} or {err}, as the page receives it.
export async function invoke(page, name, args = {}) {
  const text = await page.evaluate(
    (n, a) => new Promise((resolve) => window.__bridge.invoke(n, JSON.stringify(a), resolve)),
    name,
    args,
  );
  return JSON.parse(text);
}
