// The command bridge as the pages use it: every command from both windows on the simulated world,
// the access check, the events, the diagnostics file, the system opener and the exit.
import assert from 'node:assert/strict';
import {chmodSync, existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {Corvane, animationsEnded, bridgedPage as bridged, defaultWorld, invoke as call, makeHome, until, within} from './harness.mjs';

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
    assert.deepEqual(await call(pages.main, 'open_system_settings', {pane: 'file:///etc/passwd'}), refused);
    // A pane opened after it: once the opener has written that down, it would have the refused one too.
    await call(pages.main, 'open_system_settings', {pane: 'sound'});
    const sound = 'x-apple.systempreferences:com.apple.Sound-Settings.extension\n';
    await until(() => readFileSync(opener.log, 'utf8').length > before.length, 5000, 'the opener');
    assert.equal(readFileSync(opener.log, 'utf8'), before + sound);
  });

  test('names off the access list are refused; argument errors have the shell\'s text', async () => {
    const refusal = (name) => `Command ${name} is not allowed from this page.`;
    for (const label of ['main', 'quick']) {
      for (const name of ['Get_snapshot', 'get_snapshot ', 'plugin:event|emit', 'plugin:event|emit_to',
        'plugin:window|hide', 'plugin:opener|open_url', 'plugin:notification|notify', 'no_such_command',
        'plugin:autostart|enable', 'plugin:global-shortcut|register', 'x'.repeat(256)]) {
        assert.deepEqual(await call(pages[label], name), {err: refusal(name)});
      }
    }
    // Over 256 bytes a name is echoed as a quoted head of whole characters, then an ellipsis.
    const long = await pages.main.evaluate(
      () => new Promise((resolve) => window.__bridge.invoke('get_snapshot'.repeat(1 << 18), '{}', resolve)),
    );
    assert.deepEqual(JSON.parse(long), {err: refusal(`"${'get_snapshot'.repeat(21)}get_"\u2026`)});
    assert.deepEqual(await call(pages.quick, `${'x'.repeat(255)}\u00e9`), {err: refusal(`"${'x'.repeat(255)}"\u2026`)});
    assert.deepEqual(await call(pages.main, 'plugin:event|listen', {event: `buds://${'v'.repeat(250)}`}), {
      err: `invalid args \`event\` for command \`plugin:event|listen\`: no event is named "buds://${'v'.repeat(249)}"\u2026`,
    });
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

// Calls from the page itself, timed there: {reply, sent, replied}.
async function timedCalls(page, calls) {
  return page.evaluate(
    (list) =>
      Promise.all(
        list.map(
          ([name, args]) =>
            new Promise((resolve) => {
              const sent = performance.now();
              window.__bridge.invoke(name, JSON.stringify(args ?? {}), (text) =>
                resolve({name, reply: JSON.parse(text), sent, replied: performance.now()}),
              );
            }),
        ),
      ),
    calls,
  );
}

describe('hand-off commands', () => {
  let home;
  let app;
  let main;
  before(async () => {
    home = makeHome();
    app = await Corvane.start(home);
    main = await bridged(app, 'main');
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('connect_to_computer streams its progress, then replies connected', async () => {
    const [connect] = await timedCalls(main, [['connect_to_computer']]);
    assert.deepEqual(connect.reply, {ok: {kind: 'connected', control: true, controlError: null}});
    const progress = (await events(main, 'handoffProgress')).filter((e) => e.payload.kind === 'connectToComputer');
    const running = progress.filter((e) => e.payload.outcome === null && e.at < connect.replied);
    assert.ok(running.length >= 2, `progress while running: ${running.length}`);
    assert.deepEqual(Object.keys(progress[0].payload), ['kind', 'steps', 'outcome']);
    assert.ok(running.some((e) => e.payload.steps.some((s) => s.state.state === 'running')));
    const last = progress.at(-1);
    assert.deepEqual(last.payload.outcome, {kind: 'connected', control: true, controlError: null});
  });

});

describe('hand-off commands side by side', () => {
  let home;
  let app;
  let main;
  // Earbuds that never report keep Connect to Computer in its status waits for seconds.
  const world = structuredClone(defaultWorld);
  world.pairedDevices[0].earbuds.silent = true;
  before(async () => {
    home = makeHome(world);
    app = await Corvane.start(home);
    main = await bridged(app, 'main');
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('release_to_phone beside a running connect_to_computer is busy', async () => {
    // release_to_phone is called once the connect is seen running in the page.
    const replies = await main.evaluate(
      () =>
        new Promise((resolve) => {
          const replies = {};
          const done = () => replies.release && replies.connect && resolve(replies);
          const onEvent = (name, payload) => {
            const event = JSON.parse(payload);
            if (name !== 'buds://event' || event.type !== 'operationChanged') return;
            if (event.payload !== 'connectingToComputer') return;
            window.__bridge.event.disconnect(onEvent);
            window.__bridge.invoke('release_to_phone', '{}', (text) => {
              replies.release = {reply: JSON.parse(text), at: performance.now()};
              done();
            });
          };
          window.__bridge.event.connect(onEvent);
          window.__bridge.invoke('connect_to_computer', '{}', (text) => {
            replies.connect = {reply: JSON.parse(text), at: performance.now()};
            done();
          });
        }),
    );
    assert.deepEqual(replies.release.reply, {
      err: {code: 'busy', message: 'Another connection operation is still running. Try again in a moment.', detail: null},
    });
    assert.equal(replies.connect.reply.ok?.kind, 'connected', JSON.stringify(replies.connect));
    // The busy one answers at once, while the flow still runs.
    assert.ok(replies.release.at < replies.connect.at);
  });
});

describe('save_diagnostics', () => {
  let home;
  let app;
  let page;
  before(async () => {
    home = homeWithDownloads();
    app = await Corvane.start(home, [], {HOME: home.root});
    page = await bridged(app, 'quick');
    await call(page, 'select_device', {id: ADDRESS});
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('writes mode 0600 without the full address, replacing a planted link instead of following it', async () => {
    const downloads = join(home.root, 'Downloads');
    const precious = join(home.root, 'precious.txt');
    writeFileSync(precious, 'keep me');
    const now = Math.floor(Date.now() / 1000);
    for (let s = now - 1; s < now + 30; s += 1) {
      symlinkSync(precious, join(downloads, `corvane-diagnostics-${s}.txt`));
    }
    const saved = await call(page, 'save_diagnostics');
    assert.ok(saved.ok, JSON.stringify(saved));
    const path = saved.ok;
    assert.equal(lstatSync(path).isSymbolicLink(), false);
    assert.equal(statSync(path).mode & 0o777, 0o600);
    const text = readFileSync(path, 'utf8');
    assert.ok(text.length > 0);
    for (const form of [ADDRESS, ADDRESS.toLowerCase(), ADDRESS.replaceAll(':', '')]) assert.ok(!text.includes(form), form);
    assert.equal(readFileSync(precious, 'utf8'), 'keep me');
    // No temporary file is left behind.
    assert.deepEqual(readdirSync(downloads).filter((f) => f.startsWith('.')), []);
  });
});

describe('pages of another origin', () => {
  let home;
  let app;
  let server;
  let opener;
  const hits = [];
  before(async () => {
    server = createServer((req, res) => {
      hits.push(req.url);
      res.end('<html><body>elsewhere</body></html>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    home = makeHome();
    opener = fakeOpener(home);
    app = await Corvane.start(home, [], {PATH: opener.path});
  });
  after(async () => {
    await app?.stop();
    server?.close();
    home?.remove();
  });

  test('a web link the user clicks opens in the desktop\'s handler, never in the window', async () => {
    const page = await app.page('main');
    await until(async () => (await app.visibility('main')) === 'visible', 10000, 'main shown');
    // The last link opens, after the file link, which must not: once the opener has it, it would have
    // had the file link too.
    const links = [
      `http://127.0.0.1:${server.address().port}/link`,
      'mailto:someone@example.test',
      'file:///etc/hostname',
      'mailto:last@example.test',
    ];
    for (const [i, href] of links.entries()) {
      await page.evaluate(
        (h, id) => {
          const a = document.createElement('a');
          a.href = h;
          a.id = id;
          a.textContent = 'link';
          a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999;display:block;padding:8px;background:#fff';
          document.body.append(a);
        },
        href,
        `link${i}`,
      );
      await page.click(`#link${i}`);
      await page.evaluate((id) => document.getElementById(id).remove(), `link${i}`);
    }
    await until(
      () => existsSync(opener.log) && readFileSync(opener.log, 'utf8').includes(links[3]),
      5000,
      'the opener given the last link',
    );
    assert.deepEqual(readFileSync(opener.log, 'utf8').trim().split('\n'), [links[0], links[1], links[3]]);
    assert.equal(new URL(page.url()).protocol, 'corvane:');
    assert.deepEqual(hits, []);
  });

  test('are never loaded into a window, and a frame of another origin has no bridge', async () => {
    const page = await app.page('main');
    const foreign = `http://127.0.0.1:${server.address().port}/page`;
    await page.evaluate((u) => {
      location.href = u;
    }, foreign);
    // The program refuses the load: the navigation ends aborted (and with it the script's, which it
    // replaces), and the page stays.
    await assert.rejects(page.goto(foreign, {timeout: 10000}), /net::ERR_ABORTED/);
    assert.equal(new URL(page.url()).protocol, 'corvane:');
    // A frame with an opaque origin (sandboxed) and a frame of a web origin.
    const logged = app.stdout.length;
    await page.evaluate((u) => {
      window.__blocked = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__blocked.push(e.blockedURI));
      const sandboxed = document.createElement('iframe');
      sandboxed.sandbox = 'allow-scripts';
      sandboxed.src = '/index.html';
      const web = document.createElement('iframe');
      web.src = u;
      document.body.append(sandboxed, web);
    }, foreign);
    // Neither loads: the program refuses the frame's load of its own page, and the page's policy
    // the web one's. The frames keep their empty first documents, without the bridge.
    const refused = `WARN a frame's load was refused url="corvane://localhost/index.html"`;
    await until(() => app.stdout.slice(logged).includes(refused), 10000, refused);
    await until(
      () => page.evaluate((u) => window.__blocked.some((b) => u.startsWith(b)), foreign),
      10000,
      'the web frame blocked by the policy',
    );
    const frames = page.frames().filter((f) => f !== page.mainFrame());
    assert.equal(frames.length, 2);
    for (const frame of frames) {
      assert.notEqual(frame.url(), 'corvane://localhost/index.html');
      const hasTransport = await frame.evaluate(() => typeof qt !== 'undefined').catch(() => false);
      assert.equal(hasTransport, false, frame.url());
    }
    assert.deepEqual(hits, []);
    // The window's own page keeps its bridge.
    assert.equal(await page.evaluate(() => typeof qt.webChannelTransport), 'object');
  });
});

describe('new windows and navigations away', () => {
  let home;
  let app;
  let opener;
  before(async () => {
    home = makeHome();
    opener = fakeOpener(home);
    app = await Corvane.start(home, [], {PATH: opener.path});
    await until(async () => (await app.visibility('main')) === 'visible', 10000, 'main shown');
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('window.open() after a click is answered null at once and the page runs on, also through a frame; a _blank web link still goes to the desktop\'s handler', async () => {
    const page = await app.page('main');
    await page.evaluate(() => {
      window.__ticks = 0;
      setInterval(() => (window.__ticks += 1), 20);
      // A frame made before the click: its first, empty document runs no script of its own.
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const button = document.createElement('button');
      button.id = 'open-window';
      button.textContent = 'open';
      button.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999;padding:8px';
      button.onclick = () => {
        const late = document.createElement('iframe');
        document.body.append(late);
        const attempts = [
          () => frame.contentWindow.open('/index.html'),
          () => frame.contentWindow.Document.prototype.open.call(document, '/index.html', 'name', ''),
          () => window.open('/index.html'),
          () => window.open('https://example.test/popup', '_blank'),
          () => document.open('/index.html', '', ''),
          () => window[1].open('/index.html'),
          () => {
            const nested = frame.contentDocument.createElement('iframe');
            frame.contentDocument.body.append(nested);
            return frame.contentWindow[0].open('/index.html');
          },
          () => {
            // Neither can be put back.
            delete window.open;
            return window.open('/index.html');
          },
        ];
        // Told apart in the page: a window does not come back from evaluate() as itself.
        window.__opened = attempts.map((attempt) => {
          try {
            const opened = attempt();
            return opened === null ? null : `opened ${opened}`;
          } catch (error) {
            return String(error);
          }
        });
      };
      document.body.append(button);
    });
    // A click that never ends is a page the engine holds.
    assert.equal(await within(page.click('#open-window').then(() => 'clicked'), 10000), 'clicked');
    assert.deepEqual(await page.evaluate(() => window.__opened), Array(8).fill(null));
    // Frames cannot get past the refusals another way.
    assert.deepEqual(
      await page.evaluate(() => [document.body.attachShadow, document.write].map((refused) => {
        try {
          refused.call(document.body, {mode: 'open'});
          return 'allowed';
        } catch (error) {
          return error.name;
        }
      })),
      ['NotSupportedError', 'NotSupportedError'],
    );
    await page.evaluate(() => document.querySelectorAll('iframe').forEach((e) => e.remove()));
    const ticks = await page.evaluate(() => window.__ticks);
    await until(async () => (await page.evaluate(() => window.__ticks)) > ticks + 5, 5000, 'the page\'s timers');

    const link = 'https://example.test/blank-target';
    await page.evaluate((href) => {
      const a = document.createElement('a');
      a.href = href;
      a.target = '_blank';
      a.id = 'blank-link';
      a.textContent = 'link';
      a.style.cssText = 'position:fixed;left:10px;top:60px;z-index:99999;display:block;padding:8px;background:#fff';
      document.body.append(a);
    }, link);
    await page.click('#blank-link');
    await until(() => existsSync(opener.log), 5000, 'the opener');
    assert.deepEqual(readFileSync(opener.log, 'utf8').trim().split('\n'), [link]);
    assert.equal((await app.browser.pages()).length, 2);
    await page.evaluate(() => document.querySelectorAll('#open-window, #blank-link').forEach((e) => e.remove()));
  });

  test('a window sent to about:blank, about:srcdoc or another of the program\'s addresses comes back to its page', async () => {
    const page = await bridged(app, 'main');
    // Each with the log record that shows the shell acted on it, where the page itself may not show it.
    for (const [away, seen] of [
      [() => (location.href = 'about:blank')],
      [() => location.replace('about:srcdoc')],
      [() => {
        const a = document.createElement('a');
        a.href = 'about:blank';
        document.body.append(a);
        a.click();
      }],
      // Addresses of the window's own origin that are not its page.
      [() => (location.href = '/qwebchannel.js'), 'tried to leave the program\'s pages; it stays url="corvane://localhost/qwebchannel.js"'],
      [() => {
        const a = document.createElement('a');
        a.href = '/elsewhere';
        document.body.append(a);
        a.click();
      }, 'tried to leave the program\'s pages; it stays url="corvane://localhost/elsewhere"'],
    ]) {
      const logged = app.stdout.length;
      await page.evaluate(away).catch(() => undefined);
      if (seen) await until(() => app.stdout.slice(logged).includes(`WARN a page ${seen}`), 10000, `"${seen}"`);
      await until(
        async () => new URL(page.url()).pathname === '/index.html' &&
          (await page.evaluate(() => document.documentElement.dataset.window === 'main' && Boolean(window.__bridge))),
        10000,
        `the page back after ${away}`,
      );
      assert.deepEqual(Object.keys((await call(page, 'get_snapshot')).ok), SNAPSHOT_KEYS);
    }
    assert.match(app.stdout, /WARN a page left the program's pages; it is loaded again url="about:blank"/);
    await animationsEnded(page);
    await app.screenshot('main', 'bridge-main-back-from-about-blank');
  });
});

describe('quit_app', () => {
  for (const label of ['main', 'quick']) {
    test(`from "${label}": replies null and the program ends with 0`, async () => {
      const home = makeHome();
      const app = await Corvane.start(home);
      try {
        const page = await bridged(app, label);
        const reply = page
          .evaluate(() => new Promise((resolve) => window.__bridge.invoke('quit_app', '{}', resolve)))
          .catch(() => undefined);
        const ended = await within(app.done, 10000);
        assert.deepEqual(ended, {code: 0, signal: null});
        // The reply goes out before the loop ends; the page may be gone before it is read.
        const text = await reply;
        if (text !== undefined) assert.equal(text, '{"ok":null}');
      } finally {
        await app.stop();
        home.remove();
      }
    });
  }
});

describe('timings', () => {
  let home;
  let app;
  let page;
  const world = structuredClone(defaultWorld);
  world.pairedDevices[0].connected = true;
  before(async () => {
    home = makeHome(world);
    app = await Corvane.start(home);
    page = await bridged(app, 'main');
    await call(page, 'select_device', {id: ADDRESS});
    assert.deepEqual(await call(page, 'open_control'), {ok: null});
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  const percentile = (values, p) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  };

  test('get_snapshot round trip', async (t) => {
    const times = [];
    for (let i = 0; i < 100; i += 1) {
      const [r] = await timedCalls(page, [['get_snapshot']]);
      assert.ok(r.reply.ok);
      times.push(r.replied - r.sent);
    }
    t.diagnostic(`get_snapshot round trip: median ${percentile(times, 50).toFixed(2)} ms, p99 ${percentile(times, 99).toFixed(2)} ms`);
    assert.ok(percentile(times, 50) < 50);
  });

  test('an earbuds status change reaches the page as deviceStateChanged', async (t) => {
    // The earbuds answer each change with their acknowledgement and a status carrying the new
    // value. Timed in the page: from the call, and from the change's pending mark (published as
    // the frame goes out), to the deviceStateChanged that the earbuds' answer brings.
    const fromCall = [];
    const fromPending = [];
    const modes = ['ambient', 'anc'];
    for (let i = 0; i < 100; i += 1) {
      const value = modes[i % 2];
      const timing = await page.evaluate(
        (v) =>
          new Promise((resolve, reject) => {
            const sent = performance.now();
            let pendingAt = null;
            // The change holds the connection-operation gate until its reply: the next change
            // starts only after both the reply and the earbuds' answer, or it would find it busy.
            let replied = false;
            let answered = null;
            const finish = () => {
              if (replied && answered) resolve(answered);
            };
            const onEvent = (name, payload) => {
              if (name !== 'buds://event') return;
              const event = JSON.parse(payload);
              if (event.type !== 'deviceStateChanged') return;
              if (event.payload.fields.includes('pending') && pendingAt === null) pendingAt = performance.now();
              if (!event.payload.fields.includes('listeningMode')) return;
              if (event.payload.device?.settings?.listeningMode !== v) return;
              window.__bridge.event.disconnect(onEvent);
              const at = performance.now();
              answered = {call: at - sent, pending: at - (pendingAt ?? sent)};
              finish();
            };
            window.__bridge.event.connect(onEvent);
            window.__bridge.invoke('set_setting', JSON.stringify({setting: {kind: 'listeningMode', value: v}}), (text) => {
              if (!('ok' in JSON.parse(text))) reject(new Error(text));
              replied = true;
              finish();
            });
            setTimeout(() => reject(new Error('no deviceStateChanged')), 5000);
          }),
        value,
      );
      fromCall.push(timing.call);
      fromPending.push(timing.pending);
    }
    const figures = (values) =>
      `median ${percentile(values, 50).toFixed(2)} ms, p99 ${percentile(values, 99).toFixed(2)} ms`;
    t.diagnostic(`set_setting call to the confirmed deviceStateChanged in the page: ${figures(fromCall)}`);
    t.diagnostic(`frame sent (pending mark) to the confirmed deviceStateChanged: ${figures(fromPending)}`);
    assert.ok(percentile(fromCall, 50) < 200);
  });
});
