// The command bridge as the pages use it: every command from both windows on the simulated world,
// the access check, the events, the diagnostics file, the system opener and the exit.
import assert from 'node:assert/strict';
import {chmodSync, existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {Corvane, defaultWorld, makeHome, sleep, until} from './harness.mjs';

const ADDRESS = 'AC:80:0A:5E:3F:9B';
const COMMANDS = [
  'get_snapshot', 'select_device', 'set_setting', 'update_settings', 'refresh_devices', 'open_control',
  'close_control', 'connect_to_computer', 'release_to_phone', 'export_diagnostics', 'save_diagnostics',
  'open_system_settings', 'show_main_window', 'hide_quick_panel', 'quit_app',
];
const SNAPSHOT_KEYS = [
  'platform', 'adapter', 'devices', 'selected', 'link', 'control', 'device', 'capabilities', 'audio', 'handoff',
  'releasedToPhone', 'suppression', 'operation', 'settings', 'lastError',
];

// Reloads the window's page with a hook that keeps the page's own channel object, so the test
// calls the real bridge through the page's channel and sees the events the page receives.
async function bridged(app, label) {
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

// One call: {ok} or {err}, as the page receives it.
async function call(page, name, args = {}) {
  const text = await page.evaluate(
    (n, a) => new Promise((resolve) => window.__bridge.invoke(n, JSON.stringify(a), resolve)),
    name,
    args,
  );
  return JSON.parse(text);
}

const events = (page, type) =>
  page.evaluate(
    (t) =>
      window.__events
        .filter((e) => e.name === 'buds://event')
        .map((e) => ({...JSON.parse(e.payload), at: e.at}))
        .filter((e) => !t || e.type === t),
    type,
  );

// A fake desktop opener first on PATH that writes down what it was asked to open.
function fakeOpener(home) {
  const bin = join(home.root, 'bin');
  mkdirSync(bin, {recursive: true});
  const log = join(home.root, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return {path: `${bin}:${process.env.PATH}`, log};
}

function homeWithDownloads(world) {
  const home = makeHome(world);
  mkdirSync(join(home.root, 'Downloads'));
  return home;
}

describe('every command from both windows', () => {
  let home;
  let app;
  let opener;
  const pages = {};
  before(async () => {
    home = homeWithDownloads();
    opener = fakeOpener(home);
    app = await Corvane.start(home, [], {HOME: home.root, PATH: opener.path});
    pages.main = await bridged(app, 'main');
    pages.quick = await bridged(app, 'quick');
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  for (const label of ['main', 'quick']) {
    test(`from "${label}"`, async () => {
      const page = pages[label];
      const replies = {};
      const snapshot = await call(page, 'get_snapshot');
      assert.deepEqual(Object.keys(snapshot.ok), SNAPSHOT_KEYS);
      replies.get_snapshot = snapshot;
      replies.refresh_devices = await call(page, 'refresh_devices');
      assert.deepEqual(replies.refresh_devices, {ok: null});
      replies.select_device = await call(page, 'select_device', {id: ADDRESS.toLowerCase().replaceAll(':', '-')});
      assert.deepEqual(replies.select_device, {ok: null});
      replies.connect_to_computer = await call(page, 'connect_to_computer');
      assert.equal(replies.connect_to_computer.ok?.kind, 'connected', JSON.stringify(replies.connect_to_computer));
      replies.open_control = await call(page, 'open_control');
      assert.deepEqual(replies.open_control, {ok: null});
      replies.set_setting = await call(page, 'set_setting', {setting: {kind: 'listeningMode', value: 'ambient'}});
      assert.deepEqual(replies.set_setting, {ok: null});
      replies.close_control = await call(page, 'close_control');
      assert.deepEqual(replies.close_control, {ok: null});
      replies.update_settings = await call(page, 'update_settings', {settings: {theme: 'dark', unknownKey: 1}});
      assert.equal(replies.update_settings.ok.theme, 'dark');
      assert.equal(Object.keys(replies.update_settings.ok)[0], 'preferredDevice');
      assert.equal(replies.update_settings.ok.preferredDevice, ADDRESS);
      replies.export_diagnostics = await call(page, 'export_diagnostics');
      assert.equal(typeof replies.export_diagnostics.ok, 'string');
      assert.ok(!replies.export_diagnostics.ok.includes(ADDRESS));
      replies.save_diagnostics = await call(page, 'save_diagnostics');
      assert.match(replies.save_diagnostics.ok, /\/Downloads\/corvane-diagnostics-\d+\.txt$/);
      replies.open_system_settings = await call(page, 'open_system_settings', {pane: 'sound'});
      assert.deepEqual(replies.open_system_settings, {ok: null});
      replies.release_to_phone = await call(page, 'release_to_phone');
      assert.ok(replies.release_to_phone.ok?.kind?.startsWith('release'), JSON.stringify(replies.release_to_phone));
      replies.show_main_window = await call(page, 'show_main_window', {page: 'about'});
      assert.deepEqual(replies.show_main_window, {ok: null});
      replies.hide_quick_panel = await call(page, 'hide_quick_panel');
      assert.deepEqual(replies.hide_quick_panel, {ok: null});
      // quit_app ends the program: its own test below.
      assert.deepEqual(Object.keys(replies).sort(), COMMANDS.filter((c) => c !== 'quit_app').sort());
    });
  }

  test('the events reach both windows as {"type", "payload"}', async () => {
    for (const label of ['main', 'quick']) {
      const seen = await events(pages[label]);
      const types = new Set(seen.map((e) => e.type));
      for (const type of ['devicesChanged', 'linkChanged', 'controlChanged', 'handoffProgress', 'settingsChanged']) {
        assert.ok(types.has(type), `${label} got no ${type}: ${[...types]}`);
      }
      for (const e of seen) assert.deepEqual(Object.keys(e), ['type', 'payload', 'at']);
    }
    // "buds://navigate" went to the main window with the page id.
    const navigations = await pages.main.evaluate(() =>
      window.__events.filter((e) => e.name === 'buds://navigate').map((e) => e.payload),
    );
    assert.ok(navigations.includes('"about"'));
    await app.screenshot('main', 'bridge-main-about');
  });

  test('open_system_settings hands the opener the pane\'s fixed address only', async () => {
    await until(() => existsSync(opener.log), 5000, 'the opener');
    const opened = readFileSync(opener.log, 'utf8').trim().split('\n');
    assert.ok(opened.every((line) => line === 'x-apple.systempreferences:com.apple.Sound-Settings.extension'), opened);
    const refused = await call(pages.main, 'open_system_settings', {pane: 'Bluetooth'});
    assert.deepEqual(refused, {err: {code: 'invalidArgument', message: 'Unknown settings page.', detail: null}});
    const before = readFileSync(opener.log, 'utf8');
    await call(pages.main, 'open_system_settings', {pane: 'file:///etc/passwd'});
    await sleep(300);
    assert.equal(readFileSync(opener.log, 'utf8'), before);
  });

  test('names off the access list are refused; argument errors have the shell\'s text', async () => {
    for (const label of ['main', 'quick']) {
      for (const name of ['Get_snapshot', 'get_snapshot ', 'plugin:event|emit', 'plugin:event|emit_to',
        'plugin:window|hide', 'plugin:opener|open_url', 'plugin:notification|notify', 'no_such_command']) {
        assert.deepEqual(await call(pages[label], name), {err: `Command ${name} is not allowed from this page.`});
      }
    }
    assert.deepEqual(await call(pages.quick, 'select_device', {ID: ADDRESS}), {
      err: 'invalid args `id` for command `select_device`: command select_device missing required key id',
    });
    assert.deepEqual(await call(pages.main, 'show_main_window', {page: 5}), {
      err: 'invalid args `page` for command `show_main_window`: invalid type: integer `5`, expected a string',
    });
    assert.deepEqual(await call(pages.main, 'select_device', {id: 'AC:80:0A:5E:3F'}), {
      err: {code: 'invalidArgument', message: "That isn't a valid device.", detail: null},
    });
  });
});
