// The desktop's peers of the program as the end-to-end tests run them: the session bus read through
// desktop_bus.py, a status-notifier watcher, a status-notifier host that keeps its copy of the menu
// (tray_host.py) and an XEmbed system tray (xembed_tray.py).
import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';

import {until, within} from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);
export const watcherTemplate = join(here, '../../apps/desktop/native/integration/tests/dbusmock/status_notifier_watcher.py');
export const watcherName = 'org.kde.StatusNotifierWatcher';

export async function bus(...args) {
  const {stdout} = await run('/usr/bin/python3', [join(here, 'desktop_bus.py'), ...args]);
  return JSON.parse(stdout);
}

// The window that holds the XEmbed tray selection of screen 0, or undefined.
export async function trayOwner() {
  const {stdout} = await run('/usr/bin/python3', [join(here, 'x11.py'), 'owner', '_NET_SYSTEM_TRAY_S0']);
  return stdout.trim() === 'none' ? undefined : stdout.trim();
}

// The events any client selected on an X window.
export async function selectedEvents(window) {
  const {stdout} = await run('/usr/bin/python3', [join(here, 'x11.py'), 'events', window]);
  return Number(stdout);
}

// A panel's tray keeps its own copy of the item's menu: fetched once, then changed only on the
// menu's signals. What it shows after each change of state, and what its clicks reach, is what a
// user of a real panel gets.
export class TrayHost {
  static async start(service) {
    const child = spawn('/usr/bin/python3', [join(here, 'tray_host.py'), service], {stdio: ['pipe', 'pipe', 'pipe']});
    const host = new TrayHost(child);
    assert.equal(await host.answer(), 'ready', host.stderr);
    return host;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiting = [];
    this.stderr = '';
    let pending = '';
    child.stderr.on('data', (d) => (this.stderr += d));
    child.stdout.on('data', (d) => {
      pending += d;
      for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        const next = this.waiting.shift();
        if (next) next(line);
        else this.lines.push(line);
      }
    });
  }

  async answer() {
    const line = this.lines.shift() ?? (await within(new Promise((r) => this.waiting.push(r)), 15000));
    if (line == null) throw new Error(`the tray host did not answer\n${this.stderr}`);
    return JSON.parse(line);
  }

  async ask(request) {
    this.child.stdin.write(`${request}\n`);
    const answer = await this.answer();
    if (answer?.error) throw new Error(`tray host: ${answer.error}`);
    return answer;
  }

  // A right click: the copy as the host shows it, once the host's last request to the program is done.
  show() {
    return this.ask('show');
  }

  stop() {
    this.child.stdin.end();
    this.child.kill('SIGTERM');
  }
}

// A stand-in XEmbed system tray in one of the modes of xembed_tray.py: "show", "never" or "hide".
export class XEmbedTray {
  static async start(mode) {
    assert.equal(await trayOwner(), undefined, 'an XEmbed tray is running already');
    const child = spawn('/usr/bin/python3', [join(here, 'xembed_tray.py'), mode], {stdio: ['ignore', 'pipe', 'pipe']});
    const tray = new XEmbedTray(child, mode);
    // The window that holds the selection, to which the program's dock requests go.
    tray.panel = await tray.step('ready');
    return tray;
  }

  constructor(child, mode) {
    this.child = child;
    this.mode = mode;
    this.output = '';
    this.ended = null;
    child.stdout.on('data', (d) => (this.output += d));
    child.stderr.on('data', (d) => (this.output += d));
    this.done = new Promise((r) => child.on('exit', (code, signal) => r((this.ended = {code, signal}))));
  }

  // The first line of its output that matches, as a match.
  said(pattern) {
    return pattern.exec(this.output);
  }

  // Waits for a line "WORD WINDOW" and gives the window.
  async step(word, ms = 10000) {
    const pattern = new RegExp(`^${word} (0x[0-9a-f]+)$`, 'm');
    await until(() => this.said(pattern) || this.ended, ms, `"${word}" from the ${this.mode} tray`);
    const said = this.said(pattern);
    if (!said) throw new Error(`the ${this.mode} tray ended: ${JSON.stringify(this.ended)}\n${this.output}`);
    return said[1];
  }

  // Ended, and its selection free on the X server.
  async stop() {
    if (!this.ended) {
      this.child.kill('SIGTERM');
      await this.done;
    }
    await until(async () => (await trayOwner()) === undefined, 5000, 'the tray selection free');
  }
}
