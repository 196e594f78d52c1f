// The program as a user meets it: first run, windows, closing, a second launch, exit statuses.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {existsSync, readFileSync} from 'node:fs';
import {connect} from 'node:net';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {
  Corvane,
  bridgedPage,
  defaultWorld,
  freePort,
  invoke,
  makeHome,
  runToEnd,
  shippedBin,
  until,
} from './harness.mjs';

describe('first run', () => {
  let home;
  let app;
  before(async () => {
    home = makeHome();
    app = await Corvane.start(home);
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('writes settings.json with the defaults', async () => {
    await until(() => existsSync(home.settingsFile), 5000, 'settings.json');
    const settings = JSON.parse(readFileSync(home.settingsFile, 'utf8'));
    assert.equal(settings.startMinimized, true);
    assert.equal(typeof settings.theme, 'string');
  });

  test('shows "main" and keeps "quick" hidden', async () => {
    assert.equal(await until(async () => (await app.visibility('main')) === 'visible' && 'visible'), 'visible');
    assert.equal(await app.visibility('quick'), 'hidden');
    assert.ok(await app.xWindow('main'));
    assert.equal(await app.xWindow('quick'), undefined);
    await app.screenshot('main', 'first-run-main');
  });

  test('the main window cannot be made smaller than 380 x 460', async () => {
    const {execFileSync} = await import('node:child_process');
    const id = await app.xWindow('main');
    const hints = execFileSync('python3', [new URL('./x11.py', import.meta.url).pathname, 'hints', id]);
    const [minW, minH, maxW] = hints.toString().trim().split(' ').map(Number);
    assert.deepEqual([minW, minH], [380, 460]);
    assert.ok(maxW === 0 || maxW > 10000, `no largest size expected, got ${maxW}`);
  });

  test('says "Corvane started" with its version on the console', () => {
    assert.match(app.stdout, /^\S+Z {2}INFO Corvane started version="0\.1\.0"$/m);
  });

  test('a display without a GPU is drawn in software from the start, without an error on the console', async () => {
    // Xvfb offers no direct rendering. Told nothing, the engine tries its GPU process, finds OpenGL
    // unavailable and often logs the failure as an error.
    const page = await app.page('main');
    await until(async () => (await app.visibility('main')) === 'visible', 10000, 'the main window');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const session = await app.browser.target().createCDPSession();
    const {gpu} = await session.send('SystemInfo.getInfo');
    await session.detach();
    assert.equal(gpu.featureStatus.opengl, 'disabled_off');
    const errors = `${app.stdout}${app.stderr}`.split('\n').filter((line) => /\bERROR\b/.test(line));
    assert.deepEqual(errors, []);
  });

  test('the diagnostics report holds the start line as the diagnostics ring wrote it', async () => {
    const page = await bridgedPage(app, 'quick');
    const report = await invoke(page, 'export_diagnostics');
    assert.equal(typeof report.ok, 'string');
    assert.match(report.ok, /^\d+ INFO corvane_lib: Corvane started version=0\.1\.0$/m);
  });

  test('pages carry the security policy first in <head> and run under it', async () => {
    const page = await app.page('main');
    const first = await page.evaluate(() => {
      const meta = document.head.firstElementChild;
      return [meta.tagName, meta.httpEquiv, meta.content];
    });
    assert.deepEqual(first.slice(0, 2), ['META', 'Content-Security-Policy']);
    assert.match(first[2], /^default-src 'self'; script-src 'self'/);
    assert.doesNotMatch(first[2], /https?:\/\/(127\.0\.0\.1|localhost)/);
    // An inline script added to the page is refused; the prototype is frozen.
    const result = await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__inline = 1';
      document.body.append(s);
      return [window.__inline ?? null, Object.isFrozen(Object.prototype)];
    });
    assert.deepEqual(result, [null, true]);
  });

  test('a path that is not a file of the build gets the page document; the window stays on its own page', async () => {
    const page = await app.page('quick');
    // Asked for as an image, the one kind of request the page policy lets the page make of it; the
    // engine keeps the body of a document from an image, but the page document is the one HTML file.
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url() === 'corvane://localhost/settings', {timeout: 5000}),
      page.evaluate(() => {
        new Image().src = '/settings';
      }),
    ]);
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^text\/html/);
    const logged = app.stdout.length;
    await page.evaluate(() => location.assign('/settings'));
    await until(
      () => app.stdout.slice(logged).includes('tried to leave the program\'s pages; it stays url="corvane://localhost/settings"'),
      5000,
      'the refusal',
    );
    assert.equal(page.url(), 'corvane://localhost/index.html');
    assert.equal(await page.title(), 'Corvane');
    await until(() => page.evaluate(() => document.documentElement.dataset.window === 'quick'), 5000, 'the page');
  });
});

describe('windows', () => {
  let home;
  let app;
  before(async () => {
    home = makeHome();
    app = await Corvane.start(home);
    await until(async () => (await app.visibility('main')) === 'visible', 10000, 'main shown');
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('closing the main window only hides it', async () => {
    await app.closeWindow('main');
    await until(async () => (await app.visibility('main')) === 'hidden', 5000, 'main hidden');
    assert.equal(app.exited, null);
    assert.equal(await app.xWindow('main'), undefined);
  });

  test('a second launch shows the main window and ends at once with 0', async () => {
    const second = await runToEnd(home);
    assert.equal(second.code, 0, second.stderr);
    assert.ok(second.ms < 3000, `the second launch took ${second.ms} ms`);
    assert.doesNotMatch(second.stdout, /Corvane started/);
    await until(async () => (await app.visibility('main')) === 'visible', 5000, 'main shown again');
  });

  test('a second launch with --quick opens the quick panel at the top right', async () => {
    const second = await runToEnd(home, ['--quick']);
    assert.equal(second.code, 0, second.stderr);
    await until(async () => (await app.visibility('quick')) === 'visible', 5000, 'quick shown');
    const id = await until(() => app.xWindow('quick'), 5000, 'the quick X window');
    const {execFileSync} = await import('node:child_process');
    const geometry = execFileSync('xdotool', ['getwindowgeometry', id]).toString();
    const [, x, y] = /Position: (\d+),(\d+)/.exec(geometry);
    const screen = execFileSync('xdotool', ['getdisplaygeometry']).toString().trim().split(' ').map(Number);
    // 2m in from the top and right edges of the work area, m = 6 at scale 1.
    assert.equal(Number(x), screen[0] - 340 - 12);
    assert.equal(Number(y), 12);
    // Not resizable: its least and largest sizes are its size.
    const hints = execFileSync('python3', [new URL('./x11.py', import.meta.url).pathname, 'hints', id]);
    assert.equal(hints.toString().trim(), '340 356 340 356');
    // On every workspace.
    const desktop = execFileSync('python3', [new URL('./x11.py', import.meta.url).pathname, 'desktop', id]);
    assert.equal(desktop.toString().trim(), '4294967295');
    // Above the other windows, out of the taskbar and the pager.
    const states = execFileSync('python3', [new URL('./x11.py', import.meta.url).pathname, 'states', id]);
    for (const state of ['ABOVE', 'SKIP_TASKBAR', 'SKIP_PAGER', 'STICKY']) {
      assert.ok(states.toString().includes(`_NET_WM_STATE_${state}`), states.toString());
    }
    await app.screenshot('quick', 'quick-panel');
    assert.equal(await app.visibility('main'), 'visible');
  });

  test('the quick panel hides itself when it loses the focus', async () => {
    const main = await app.xWindow('main');
    const {execFileSync} = await import('node:child_process');
    execFileSync('xdotool', ['windowfocus', '--sync', main]);
    await until(async () => (await app.visibility('quick')) === 'hidden', 5000, 'quick hidden');
    assert.equal(await app.visibility('main'), 'visible');
    // Shown again for the next case.
    assert.equal((await runToEnd(home, ['--quick'])).code, 0);
    await until(async () => (await app.visibility('quick')) === 'visible', 5000, 'quick shown');
  });

  test('closing the quick panel hides it', async () => {
    await app.closeWindow('quick');
    await until(async () => (await app.visibility('quick')) === 'hidden', 5000, 'quick hidden');
  });
});

describe('launch flags', () => {
  test('--quick opens the quick panel; the first run shows the main window even with --background', async () => {
    const home = makeHome();
    try {
      const app = await Corvane.start(home, ['--background', '--quick']);
      await until(async () => (await app.visibility('quick')) === 'visible', 5000, 'quick shown');
      await until(async () => (await app.visibility('main')) === 'visible', 5000, 'main shown');
      await app.stop();
      // A later start without a status-bar item still shows the main window.
      const again = await Corvane.start(home, ['--background']);
      await until(async () => (await again.visibility('main')) === 'visible', 5000, 'main shown');
      assert.equal(await again.visibility('quick'), 'hidden');
      await again.stop();
    } finally {
      home.remove();
    }
  });
});

describe('simulated world', () => {
  test('follows edits of its file while the program runs', async () => {
    const home = makeHome();
    try {
      const app = await Corvane.start(home, [], {CORVANE_LOG: 'info,simulator=debug'});
      const {writeFileSync} = await import('node:fs');
      writeFileSync(home.worldFile, JSON.stringify({...defaultWorld, adapter: {powered: false, authorised: true}}));
      await until(() => /world changed: /.test(app.stdout), 5000, 'the world to change');
      writeFileSync(home.worldFile, '{"adapter": ');
      await until(() => /WARN .*world\.json/.test(app.stdout), 5000, 'the warning about the bad file');
      assert.deepEqual(await app.stop(), {code: 0, signal: null});
    } finally {
      home.remove();
    }
  });
});

describe('the shipped program', () => {
  // The test program beside it answers on the same kind of port: every other test connects so.
  test('keeps the web engine\'s remote debugging off, even on a loopback port', async () => {
    const home = makeHome();
    const port = await freePort();
    const child = spawn(shippedBin, [], {
      env: home.env({QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`}),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const app = new Corvane(child, port, home);
    try {
      await until(() => app.stdout.includes('Corvane started') || app.exited, 20000, '"Corvane started"');
      assert.equal(app.exited, null, app.stdout + app.stderr);
      // The main window is on screen: the engine runs, and a test build would be listening.
      await until(() => app.xWindow('main'), 15000, 'the main window');
      await assert.rejects(fetch(`http://127.0.0.1:${port}/json/version`));
      assert.deepEqual(await app.stop(), {code: 0, signal: null});
    } finally {
      await app.stop();
      home.remove();
    }
  });
});

describe('exit statuses', () => {
  test('ends with 0 when asked to end, and removes its socket', async () => {
    const home = makeHome();
    try {
      const app = await Corvane.start(home);
      const socket = join(home.runtimeDir, 'app.corvane.desktop.sock');
      assert.ok(existsSync(socket));
      const exited = await app.stop();
      assert.deepEqual(exited, {code: 0, signal: null});
      assert.equal(existsSync(socket), false);
    } finally {
      home.remove();
    }
  });

  test('without a display: one line "Corvane failed to start: " and status 1', async () => {
    const home = makeHome();
    try {
      const result = await runToEnd(home, [], {DISPLAY: '', WAYLAND_DISPLAY: '', QT_QPA_PLATFORM: ''});
      assert.equal(result.code, 1);
      assert.match(result.stderr, /^Corvane failed to start: no display to show the windows on .*\n$/);
    } finally {
      home.remove();
    }
  });

  test('a display that does not answer: status 1 with the display named', async () => {
    const home = makeHome();
    try {
      const result = await runToEnd(home, [], {DISPLAY: ':4321', QT_QPA_PLATFORM: ''});
      assert.equal(result.code, 1);
      assert.equal(result.stderr, 'Corvane failed to start: cannot open the display :4321\n');
    } finally {
      home.remove();
    }
  });

  test('a runtime folder others can enter is refused with status 1', async () => {
    const home = makeHome();
    try {
      const {chmodSync} = await import('node:fs');
      chmodSync(home.runtimeDir, 0o755);
      const result = await runToEnd(home);
      assert.equal(result.code, 1);
      assert.match(result.stderr, /^Corvane failed to start: XDG_RUNTIME_DIR .* is not private to this user\n$/);
    } finally {
      home.remove();
    }
  });

  test('a world file that cannot be read is refused with status 1', async () => {
    const home = makeHome({pairedDevices: 'none'});
    try {
      const result = await runToEnd(home);
      assert.equal(result.code, 1);
      assert.match(result.stderr, /^Corvane failed to start: the simulated world .*world\.json: /);
    } finally {
      home.remove();
    }
  });

  test('a second launch to a stopped program whose backlog is full ends within its patience with status 1', async () => {
    const home = makeHome();
    const waiting = [];
    let app;
    try {
      app = await Corvane.start(home);
      const socket = join(home.runtimeDir, 'app.corvane.desktop.sock');
      app.child.kill('SIGSTOP');
      // Connections the stopped program never accepts, until its backlog takes no more.
      for (;;) {
        const connected = await new Promise((resolve) => {
          const s = connect(socket);
          s.once('connect', () => resolve(s));
          s.once('error', resolve);
        });
        if (connected instanceof Error) {
          assert.equal(connected.code, 'EAGAIN');
          break;
        }
        waiting.push(connected);
        assert.ok(waiting.length < 10000, 'a backlog without end');
      }
      const second = await runToEnd(home, [], {}, 30000);
      assert.equal(second.code, 1, second.stderr);
      assert.equal(second.stderr, 'Corvane failed to start: the running Corvane did not answer\n');
      // The patience is 5 s.
      assert.ok(second.ms >= 4500 && second.ms < 10000, `the second launch took ${second.ms} ms`);
    } finally {
      for (const s of waiting) s.destroy();
      app?.child.kill('SIGCONT');
      await app?.stop();
      home.remove();
    }
  });

  test('a stale socket of a program that died is replaced', async () => {
    const home = makeHome();
    try {
      const {writeFileSync} = await import('node:fs');
      writeFileSync(join(home.runtimeDir, 'app.corvane.desktop.sock'), 'stale');
      const app = await Corvane.start(home);
      const second = await runToEnd(home);
      assert.equal(second.code, 0, second.stderr);
      assert.deepEqual(await app.stop(), {code: 0, signal: null});
    } finally {
      home.remove();
    }
  });

  test('with its lock file removed while it runs, a second launch still hands its arguments over', async () => {
    const home = makeHome();
    try {
      const {rmSync, statSync} = await import('node:fs');
      const app = await Corvane.start(home);
      const lock = join(home.runtimeDir, 'app.corvane.desktop.lock');
      const socket = join(home.runtimeDir, 'app.corvane.desktop.sock');
      // The sticky bit keeps the session's clean-up of the runtime folder away from both.
      for (const file of [lock, socket]) assert.equal(statSync(file).mode & 0o1000, 0o1000, file);
      rmSync(lock);
      const second = await runToEnd(home, ['--quick']);
      assert.equal(second.code, 0, second.stderr);
      assert.doesNotMatch(second.stdout, /Corvane started/);
      await until(async () => (await app.visibility('quick')) === 'visible', 5000, 'quick shown');
      assert.ok(existsSync(socket));
      assert.deepEqual(await app.stop(), {code: 0, signal: null});
    } finally {
      home.remove();
    }
  });
});

