// The desktop side of the program: the status-bar item over StatusNotifierItem with its badge and
// menu, notifications, global shortcuts and the system watcher, against python-dbusmock's
// notification server and a status-notifier watcher on the session bus of the run, and against
// watchers that are stopped, slow or replaced.
import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {copyFileSync, mkdirSync, readFileSync, renameSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {after, afterEach, before, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';

import {
  artifacts,
  Corvane,
  bridgedPage as bridged,
  defaultWorld,
  invoke,
  makeHome,
  runToEnd,
  sleep,
  until,
  within,
} from './harness.mjs';
import {bus, TrayHost, watcherName, watcherTemplate} from './desktop_peers.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);
const slowWatcher = join(here, '../../apps/desktop/native/integration/tests/slow_status_notifier_watcher.py');
const notificationsName = 'org.freedesktop.Notifications';

// The mock services, fresh for each group so that their call logs start empty.
async function startMocks() {
  const mocks = [
    spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon'], {stdio: 'ignore'}),
    spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', watcherTemplate], {stdio: 'ignore'}),
  ];
  await until(async () => (await bus('items')) && (await bus('notifications')), 10000, 'the mock services');
  return mocks;
}

// Ended, and their names free for the next group's.
async function stopMocks(mocks) {
  const ended = (mocks ?? [])
    .filter((mock) => mock.exitCode === null && mock.signalCode === null)
    .map((mock) => {
      const exited = new Promise((r) => mock.once('exit', r));
      // A stopped one is continued first, to take its SIGTERM.
      mock.kill('SIGCONT');
      mock.kill('SIGTERM');
      return exited;
    });
  await Promise.all(ended);
  await until(
    async () => !(await bus('has-owner', watcherName)) && !(await bus('has-owner', notificationsName)),
    5000,
    'the mock services\' names free',
  );
}

// A status-notifier watcher from slow_status_notifier_watcher.py, started with `args`; `said` is
// what it printed so far.
async function startSlowWatcher(args, ready = `owns ${watcherName}\n`) {
  const child = spawn('/usr/bin/python3', [slowWatcher, ...args], {stdio: ['ignore', 'pipe', 'pipe']});
  const watcher = {child, said: ''};
  child.stdout.on('data', (d) => (watcher.said += d));
  child.stderr.on('data', (d) => (watcher.said += d));
  await until(() => watcher.said.includes(ready) || child.exitCode !== null, 5000, `the watcher ready (${args})`);
  assert.equal(child.exitCode, null, `the watcher ended at start: ${watcher.said}`);
  return watcher;
}

// A later start (settings already saved) from the login item: no window shows.
async function startInBackground(home, settings, env = {}, prefix = []) {
  mkdirSync(dirname(home.settingsFile), {recursive: true});
  writeFileSync(home.settingsFile, JSON.stringify(settings));
  return Corvane.start(home, ['--background'], env, prefix);
}

const item = () => until(async () => (await bus('items'))[0], 15000, 'the status-notifier item');
const labels = (menu) => menu.map((entry) => (entry.type === 'separator' ? '-' : entry.label));
const notified = (summary) =>
  until(async () => (await bus('notifications')).find(([, title]) => title === summary), 15000, `"${summary}"`);
const green = ([r, g, b]) => g > 150 && r < 120 && b < 150;
const red = ([r, g, b]) => r > 200 && g < 100 && b < 100;

// The status-bar item's registration as the program logs it (corvane_lib::tray at debug).
const registering = / DEBUG registering the status-bar item with the status-notifier watcher item="/;
const listing = / (DEBUG|INFO) the status-notifier watcher lists the status-bar item( tries=\d+)?$/;
const notYet = / DEBUG the status-notifier watcher does not list the status-bar item yet: asking again later /;
const unavailable = / WARN system tray unavailable: /;
const available = / INFO system tray available: the status-bar item is shown$/;
const logLines = (app, pattern) => app.stdout.split('\n').filter((line) => pattern.test(line));
// The lines once there is one.
const logged = (app, pattern, ms, what) =>
  until(() => logLines(app, pattern).length > 0 && logLines(app, pattern), ms, what);
const loggedAt = (line) => Date.parse(line.slice(0, line.indexOf(' ')));
// The bus name the item registered under.
const itemName = (app) => /item="([^"]+)"/.exec(logLines(app, registering)[0] ?? '')?.[1];

describe('status-bar item, menu and notifications', () => {
  let home;
  let app;
  let mocks;
  before(async () => {
    mocks = await startMocks();
    const world = structuredClone(defaultWorld);
    world.pairedDevices[0].earbuds.battery.left = 10;
    home = makeHome(world);
    // The simulator says when it has applied an edit of the world file.
    app = await startInBackground(home, {startMinimized: true}, {CORVANE_LOG: 'info,simulator::world=debug'});
  });
  after(async () => {
    await app?.stop();
    home?.remove();
    await stopMocks(mocks);
  });

  test('the menu read over D-Bus, a red badge and the tooltip', async () => {
    const service = await item();
    const menu = await until(async () => {
      const entries = await bus('menu', service);
      return entries[0]?.label.endsWith('not connected') && entries;
    }, 15000, 'the menu after the first refresh');
    assert.deepEqual(labels(menu), [
      'Galaxy Buds3 Pro: not connected',
      'Quick controls…',
      '-',
      'Connect to Computer',
      'Release to Phone',
      '-',
      'Open Corvane…',
      'Settings…',
      '-',
      'Quit Corvane',
    ]);
    assert.deepEqual(
      menu.map((entry) => entry.enabled),
      [false, true, true, true, false, true, true, true, true, true],
    );
    assert.equal(await bus('tooltip', service), 'Corvane · Galaxy Buds3 Pro: not connected');
    assert.ok(red(await bus('badge', service)), 'a red badge while not connected');
  });

  test('the connect item runs Connect to Computer; the badge turns green; "Connected" and a low battery are posted', async () => {
    const service = await item();
    const connect = (await bus('menu', service)).find((entry) => entry.label === 'Connect to Computer');
    await bus('click', service, String(connect.id));
    const [appName, , body] = await notified('Connected');
    assert.equal(appName, 'Corvane');
    assert.equal(body, 'Your earbuds are connected to this computer.');
    await until(async () => green(await bus('badge', service)), 10000, 'a green badge');
    const [, , lowBody] = await notified('Left earbud battery low');
    assert.equal(lowBody, '10% remaining.');
    const menu = await until(async () => {
      const entries = await bus('menu', service);
      return entries[0]?.label === 'Galaxy Buds3 Pro: connected' && entries;
    }, 10000, 'the menu after connecting');
    assert.ok(labels(menu).includes('Noise control'));
    assert.match(labels(menu)[2], /^L 10% · R 78%/);
  });

  test('a link lost turns the badge red again', async () => {
    const service = await item();
    assert.ok(green(await bus('badge', service)));
    // The world file as the earbuds now are, then with them gone out of range.
    const world = JSON.parse(readFileSync(home.worldFile, 'utf8'));
    world.pairedDevices[0].connected = true;
    writeFileSync(home.worldFile, JSON.stringify(world));
    await until(() => app.stdout.includes('world changed: AC:80:0A:5E:3F:9B link up'), 10000, 'the edit applied');
    world.pairedDevices[0].connected = false;
    writeFileSync(home.worldFile, JSON.stringify(world));
    await until(async () => red(await bus('badge', service)), 15000, 'a red badge');
    assert.match(await bus('tooltip', service), /^Corvane · Galaxy Buds3 Pro: /);
  });

  test('activating the item toggles the quick panel, also twice in quick succession', async () => {
    const service = await item();
    await bus('activate', service);
    await until(async () => (await app.visibility('quick')) === 'visible', 10000, 'the quick panel shown');
    // Hidden by the click, the panel has not hidden itself: the next click, moments later, opens it.
    const quick = await app.page('quick');
    await quick.evaluate(() => {
      window.__shown = [];
      document.addEventListener('visibilitychange', () => window.__shown.push(document.visibilityState));
    });
    await bus('activate-twice', service);
    await until(
      () => quick.evaluate(() => window.__shown.join() === 'hidden,visible'),
      10000,
      'the quick panel hidden and shown again',
    );
    await bus('activate', service);
    await until(async () => (await app.visibility('quick')) === 'hidden', 10000, 'the quick panel hidden');
  });

  test('a click right after the panel hid itself does not bring it back', async () => {
    const service = await item();
    const open = (await bus('menu', service)).find((entry) => entry.label === 'Open Corvane…');
    await bus('click', service, String(open.id));
    const main = await until(() => app.xWindow('main'), 10000, 'the main window');
    await bus('activate', service);
    await until(async () => (await app.visibility('quick')) === 'visible', 10000, 'the quick panel shown');
    const quick = await app.page('quick');
    await quick.evaluate(() => {
      window.__afterFocusClick = [];
      document.addEventListener('visibilitychange', () => window.__afterFocusClick.push(document.visibilityState));
    });
    // The click takes the focus from the panel, which hides itself; the click must not reopen it.
    // The program has decided by the time the call returns; the page learns it a little later.
    await bus('focus-activate', main, service);
    await until(() => quick.evaluate(() => window.__afterFocusClick[0] === 'hidden'), 5000, 'the quick panel hidden');
    // A later click, once the reopen guard (300 ms) has passed, shows it again: the page learns that
    // after anything the first click did, so a reopen by it would show as "visible" before.
    await sleep(400);
    await bus('activate', service);
    await until(async () => (await app.visibility('quick')) === 'visible', 10000, 'the quick panel shown again');
    assert.deepEqual(await quick.evaluate(() => window.__afterFocusClick), ['hidden', 'visible']);
  });

  test('a click on an item near the bottom-left corner opens the panel beside it, on the screen', async () => {
    const service = await item();
    if ((await app.visibility('quick')) === 'visible') {
      await bus('activate', service);
      await until(async () => (await app.visibility('quick')) === 'hidden', 10000, 'the quick panel hidden');
    }
    const [screenW, screenH] = (await run('xdotool', ['getdisplaygeometry'])).stdout.trim().split(' ').map(Number);
    // A panel along the bottom edge, its item near the left end: the pointer is on it.
    const click = {x: 200, y: screenH - 10};
    await run('xdotool', ['mousemove', String(click.x), String(click.y)]);
    await bus('activate', service, String(click.x), String(click.y));
    await until(async () => (await app.visibility('quick')) === 'visible', 10000, 'the quick panel shown');
    const id = await until(() => app.xWindow('quick'), 5000, 'the quick panel window');
    const geometry = (await run('xdotool', ['getwindowgeometry', id])).stdout;
    const [, x, y] = /Position: (-?\d+),(-?\d+)/.exec(geometry).map(Number);
    const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry).map(Number);
    mkdirSync(artifacts, {recursive: true});
    await run('import', ['-window', 'root', join(artifacts, 'quick-panel-from-bottom-left-item.png')]).catch(() => undefined);
    const where = `the panel at ${x},${y} ${w}x${h} on a ${screenW}x${screenH} screen`;
    assert.ok(x >= 0 && y >= 0 && x + w <= screenW && y + h <= screenH, `${where}: off the screen`);
    // Above the click, its bottom edge a few pixels off it, across the click's column.
    assert.ok(y + h <= click.y && y + h >= click.y - 20, `${where}: not just above the click`);
    assert.ok(x <= click.x && x + w >= click.x, `${where}: not over the click's column`);
    await bus('activate', service);
    await until(async () => (await app.visibility('quick')) === 'hidden', 10000, 'the quick panel hidden');
  });

  test('clicks sent as one EventGroup act as single ones; an id the menu does not know comes back', async () => {
    const service = await item();
    assert.equal(await app.visibility('quick'), 'hidden');
    const quick = (await bus('menu', service)).find((entry) => entry.label === 'Quick controls…');
    assert.deepEqual(await bus('click-group', service, String(quick.id), '9999'), [9999]);
    await until(async () => (await app.visibility('quick')) === 'visible', 10000, 'the quick panel shown');
  });
});

describe('the status-bar menu as a panel that keeps its copy shows it', () => {
  let home;
  let app;
  let mocks;
  let host;
  before(async () => {
    mocks = await startMocks();
    const world = structuredClone(defaultWorld);
    world.pairedDevices[0].earbuds.settings = {listeningMode: 'anc'};
    home = makeHome(world);
    app = await startInBackground(home, {startMinimized: true}, {CORVANE_LOG: 'info,simulator::world=debug'});
    // The host comes as soon as the item does, as a running panel's tray would.
    host = await TrayHost.start(await item());
  });
  after(async () => {
    host?.stop();
    await app?.stop();
    home?.remove();
    await stopMocks(mocks);
  });

  // The host's copy once it matches the menu the program holds, with the status line given.
  const shownAs = (status, what) =>
    until(async () => {
      const shown = await host.show();
      assert.deepEqual(shown.errors, []);
      const fresh = await host.ask('fresh');
      return shown.menu[0]?.label === status && JSON.stringify(shown.menu) === JSON.stringify(fresh) && shown;
    }, 15000, what);
  const entry = (menu, label) => menu.find((e) => e.label === label);
  const setWorld = async (change, applied) => {
    const world = JSON.parse(readFileSync(home.worldFile, 'utf8'));
    change(world.pairedDevices[0]);
    writeFileSync(home.worldFile, JSON.stringify(world));
    await until(() => app.stdout.includes(`world changed: AC:80:0A:5E:3F:9B ${applied}`), 10000, `the edit "${applied}"`);
  };

  test('follows the link coming up and going down; new labels and check marks come as property updates', async () => {
    const first = await shownAs('Galaxy Buds3 Pro: not connected', 'the menu before the link comes up');
    assert.equal(entry(first.menu, 'Release to Phone').enabled, false);

    await setWorld((buds) => (buds.connected = true), 'link up');
    const up = await shownAs('Galaxy Buds3 Pro: connected', 'the menu after the link came up');
    assert.equal(entry(up.menu, 'Release to Phone').enabled, true);
    assert.match(up.menu[2].label, /^L 82% · R 78%/);
    const modes = entry(up.menu, 'Noise control');
    assert.ok(modes, 'the noise-control submenu');
    const checked = (menu) =>
      entry(menu, 'Noise control')
        .children.filter((e) => e.toggleState === 1)
        .map((e) => e.label);
    assert.deepEqual(checked(up.menu), ['Noise cancelling']);
    // One mode or preset of several is on: radio entries, as hosts draw them; plain entries have no mark.
    for (const submenu of ['Noise control', 'Equalizer']) {
      const kinds = entry(up.menu, submenu).children.map((e) => e.toggleType);
      assert.ok(kinds.length > 1 && kinds.every((kind) => kind === 'radio'), `${submenu}: ${kinds}`);
    }
    assert.equal(entry(up.menu, 'Open Corvane…').toggleType, '');

    // A new battery level changes one label, another mode two check marks: the host is told of
    // them as property updates, without a new layout.
    await setWorld((buds) => (buds.earbuds.battery.left = 61), 'battery');
    await setWorld((buds) => (buds.earbuds.settings.listeningMode = 'ambient'), 'settings');
    const changed = await until(async () => {
      const shown = await host.show();
      return shown.menu[2].label.startsWith('L 61%') && checked(shown.menu)[0] === 'Ambient sound' && shown;
    }, 15000, 'the battery line and the mode after the edits');
    assert.deepEqual(checked(changed.menu), ['Ambient sound']);
    assert.deepEqual(changed.menu, await host.ask('fresh'));
    assert.equal(changed.signals.LayoutUpdated, up.signals.LayoutUpdated, 'no new layout for new properties');
    assert.ok(changed.signals.ItemsPropertiesUpdated > up.signals.ItemsPropertiesUpdated);
    const mode = (label) => entry(up.menu, 'Noise control').children.find((e) => e.label === label).id;
    const told = new Set(changed.updated.slice(up.updated.length));
    for (const id of [up.menu[2].id, mode('Noise cancelling'), mode('Ambient sound')]) {
      assert.ok(told.has(id), `item ${id} not among the updated ${[...told]}`);
    }

    await setWorld((buds) => (buds.connected = false), 'link down');
    const down = await shownAs('Galaxy Buds3 Pro: not connected', 'the menu after the link went down');
    assert.equal(entry(down.menu, 'Noise control'), undefined);
    assert.equal(entry(down.menu, 'Release to Phone').enabled, false);

    // The same earbuds back: the entries that went were hidden and are shown again, with their ids.
    // No new layout, on which a host built on libdbusmenu-qt would close the open menu.
    await setWorld((buds) => (buds.connected = true), 'link up');
    const again = await shownAs('Galaxy Buds3 Pro: connected', 'the menu after the link came up again');
    assert.equal(entry(again.menu, 'Noise control')?.id, modes.id);
    assert.equal(again.signals.LayoutUpdated, up.signals.LayoutUpdated, 'no new layout for the same earbuds');
    assert.ok(!again.layouts.includes(0), `a new layout of the root: ${again.layouts}`);
  });

  test('"Open Corvane…" and "Quit Corvane" clicked by the ids of the copy', async () => {
    const {menu} = await host.show();
    assert.equal(await app.visibility('main'), 'hidden');
    await host.ask(`click ${entry(menu, 'Open Corvane…').id}`);
    await until(async () => (await app.visibility('main')) === 'visible', 10000, 'the main window shown');
    await app.screenshot('main', 'main-window-opened-from-the-panel-menu');

    await host.ask(`click ${entry(menu, 'Quit Corvane').id}`);
    const ended = await within(app.done, 15000);
    assert.deepEqual(ended, {code: 0, signal: null}, `the program did not end by the quit item\n${app.stderr}`);
  });
});

// As in a Flatpak-style sandbox: the program sees other process ids than the session bus, the
// watcher and the notification server, which run outside its namespace.
describe('the status-bar item of a program in a process-id namespace of its own', () => {
  let home;
  let app;
  let mocks;
  before(async () => {
    mocks = await startMocks();
    home = makeHome();
    // --kill-child: a program left running when unshare is killed ends with it.
    const unshare = ['unshare', '--pid', '--fork', '--mount-proc', '--kill-child'];
    app = await startInBackground(home, {startMinimized: true}, {CORVANE_LOG: 'info,corvane_lib::tray=debug'}, unshare);
  });
  after(async () => {
    await app?.stop();
    home?.remove();
    await stopMocks(mocks);
  });

  // The watchers' answers so far, listed or not.
  const answers = () => logLines(app, listing).length + logLines(app, notYet).length;
  // One registration with each watcher so far, each listed at its first answer.
  const registeredOnceEach = (watchers) => {
    assert.equal(logLines(app, registering).length, watchers, app.stdout);
    assert.deepEqual(logLines(app, notYet), []);
    assert.equal(logLines(app, listing).length, watchers, app.stdout);
  };
  // The one live item: the watcher lists one name, and the menu behind it shows the status line.
  const oneLiveItem = async (what) => {
    const items = await until(async () => {
      const names = await bus('items');
      return names.length > 0 && names;
    }, 10000, what);
    assert.deepEqual(items, [itemName(app)], what);
    await until(
      async () => (await bus('menu', items[0]))[0]?.label === 'Galaxy Buds3 Pro: not connected',
      10000,
      `the status line in the menu of ${items[0]}`,
    );
    return items[0];
  };
  const watcherGone = () =>
    until(() => bus('items').then(() => false, () => true), 5000, 'the watcher gone');

  test('at start the item is registered once, under its connection\'s unique name', async () => {
    await until(() => answers() > 0, 10000, 'the watcher\'s first answer');
    registeredOnceEach(1);
    const service = await oneLiveItem('the item at start');
    assert.match(service, /^:\d+\.\d+$/);
    // The fixture holds: the bus gives the item's owner another process id than the program has.
    const pid = await bus('owner-pid', service);
    const nsPids = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^NSpid:\s*(.+)$/m)[1].split(/\s+/);
    assert.deepEqual(nsPids, [String(pid), '1'], 'the program is process 1 of a namespace of its own');
  });

  test('a watcher started anew after a gap lists the item, registered with it once', async () => {
    const seen = answers();
    mocks[1].kill('SIGTERM');
    await watcherGone();
    mocks[1] = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', watcherTemplate], {stdio: 'ignore'});
    await until(() => answers() > seen, 10000, 'the new watcher\'s answer');
    registeredOnceEach(2);
    await oneLiveItem('the item with the new watcher');
  });

  test('a watcher that takes the name over without a gap lists the item, registered with it once', async () => {
    const queued = await startSlowWatcher(['--queue', '--refuse', '0'], 'queued\n');
    const seen = answers();
    mocks[1].kill('SIGTERM');
    mocks[1] = queued.child;
    await until(() => queued.said.includes(`owns ${watcherName}`), 5000, `the name handed over (said: ${queued.said})`);
    await until(() => answers() > seen, 10000, 'the answer of the watcher that took the name over');
    registeredOnceEach(3);
    await until(() => queued.said.includes('registered '), 5000, 'the registration in the watcher\'s output');
    assert.equal(queued.said.match(/^registered /gm).length, 1, queued.said);
    await oneLiveItem('the item with the watcher that took the name over');
  });
});

// A later start from the login item keeps the main window hidden only once a host shows the item;
// a watcher that is stopped or slow must neither hold the start up nor keep the window hidden for
// good.
describe('a later start in the background with a status-notifier watcher that misbehaves', () => {
  let home;
  let app;
  let watcher;
  afterEach(async () => {
    await app?.stop();
    home?.remove();
    await stopMocks([watcher].filter(Boolean));
    app = home = watcher = undefined;
  });

  // Started as the login item starts the program, the main window's page is watched from then on.
  async function startWatched() {
    home = makeHome();
    app = await startInBackground(home, {startMinimized: true}, {CORVANE_LOG: 'info,corvane_lib::tray=debug'});
    const main = await app.page('main');
    await main.evaluate(() => {
      window.__visibility = [[document.visibilityState, Date.now()]];
      const record = () => window.__visibility.push([document.visibilityState, Date.now()]);
      document.addEventListener('visibilitychange', record);
    });
    return main;
  }

  // Did not wait on the watcher: the start went on, and a second launch is answered at once.
  async function startNotHeldUp() {
    const [registered] = logLines(app, registering);
    const [started] = logLines(app, /INFO Corvane started /);
    const late = loggedAt(started) - loggedAt(registered);
    assert.ok(late < 1000, `"Corvane started" ${late} ms after the registration was sent`);
    const second = await runToEnd(home, ['--quick']);
    assert.equal(second.code, 0, second.stderr);
    assert.ok(second.ms < 3000, `the second launch took ${second.ms} ms`);
    await until(async () => (await app.visibility('quick')) === 'visible', 5000, 'the quick panel of the second launch');
  }

  test('stopped at the start: the window shows at the bound; the item is listed once the watcher runs', async (t) => {
    const mock = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', watcherTemplate], {stdio: 'ignore'});
    watcher = mock;
    await until(() => bus('items'), 10000, 'the watcher');
    mock.kill('SIGSTOP');
    const main = await startWatched();
    await startNotHeldUp();

    const [warned] = await logged(app, unavailable, 15000, '"system tray unavailable"');
    assert.match(warned, /unavailable: the status-notifier watcher (has not answered yet|does not answer error="org\.freedesktop\.DBus\.Error\.NoReply: )/);
    const waited = loggedAt(warned) - loggedAt(logLines(app, registering)[0]);
    assert.ok(waited >= 4500 && waited < 8000, `decided ${waited} ms after the registration was sent, not at 5 s`);
    t.diagnostic(`the window's decision ${waited} ms after the registration was sent`);
    await until(async () => (await app.visibility('main')) === 'visible', 10000, 'the main window shown');
    assert.ok(await app.xWindow('main'), 'the main window on the screen');
    // Hidden until the decision: each time the page was seen visible comes after it.
    const seen = await main.evaluate(() => window.__visibility);
    for (const [state, at] of seen) {
      if (state === 'visible') assert.ok(at >= loggedAt(warned) - 50, `shown before the decision: ${JSON.stringify(seen)}`);
    }
    await app.screenshot('main', 'main-window-shown-while-the-watcher-is-stopped');
    // The unanswered registration waits in the stopped watcher's queue: it is only asked about.
    const [again] = await logged(app, notYet, 10000, 'the registration asked about again');
    assert.match(again, /reason="the status-notifier watcher does not answer" error="org\.freedesktop\.DBus\.Error\.NoReply: /);
    assert.match(again, / wait_ms=1000$/);

    mock.kill('SIGCONT');
    const [shown] = await logged(app, available, 30000, '"system tray available"');
    assert.ok(loggedAt(shown) > loggedAt(warned));
    assert.equal(logLines(app, listing).length, 1, app.stdout);
    assert.equal(logLines(app, registering).length, 1, app.stdout);
    const name = itemName(app);
    assert.deepEqual(await bus('items'), [name]);
    assert.equal((await bus('menu', name))[0]?.label, 'Galaxy Buds3 Pro: not connected');
    assert.equal(logLines(app, unavailable).length, 1);
    // A window shown stays shown.
    assert.equal(await app.visibility('main'), 'visible');
  });

  test('answering every call late: the start goes on, the item is listed, the window stays hidden', async (t) => {
    const lag = 1500;
    watcher = (await startSlowWatcher(['--refuse', '0', '--lag', String(lag)])).child;
    const main = await startWatched();
    await startNotHeldUp();

    const [listed] = await logged(app, listing, 15000, 'the item listed');
    const name = itemName(app);
    // Each call answered within its time: nothing asked again.
    assert.deepEqual(logLines(app, notYet), []);
    assert.deepEqual(logLines(app, unavailable), []);
    const took = loggedAt(listed) - loggedAt(logLines(app, registering)[0]);
    assert.ok(took >= 2 * lag - 100, `listed ${took} ms after the registration was sent: the watcher was not late`);
    t.diagnostic(`listed ${took} ms after the registration was sent`);
    const items = await bus('items');
    assert.deepEqual(items, [name]);
    assert.equal((await bus('menu', name))[0]?.label, 'Galaxy Buds3 Pro: not connected');
    // The bound, 5 s after the registration was sent, has passed by the program's clock, and the
    // program has answered the bus since.
    const bound = loggedAt(logLines(app, registering)[0]) + 5000;
    await until(() => Date.now() > bound + 500, 10000, 'the bound passed');
    assert.equal((await bus('menu', name))[0]?.label, 'Galaxy Buds3 Pro: not connected');
    assert.deepEqual(logLines(app, unavailable), [], app.stdout);
    assert.equal(await app.visibility('main'), 'hidden');
    assert.equal(await app.xWindow('main'), undefined);
    assert.deepEqual(await main.evaluate(() => window.__visibility.map(([state]) => state)), ['hidden']);
    assert.equal(logLines(app, registering).length, 1, app.stdout);
  });
});

describe('a later start with the earbuds linked, the main window shown while it starts', () => {
  let mocks;
  before(async () => {
    mocks = await startMocks();
  });
  after(async () => {
    await stopMocks(mocks);
  });

  // The refresh of the window's showing races the start-up's own. The world holds the system's
  // paired-device queries: the start-up's listing waits while the window's refresh lists, stores
  // its list and waits to read the link; the start-up's listing is let go first, the rest after.
  // The adapter's first report starts a refresh of its own when the service hears it (a busy
  // machine is slow enough for that): when its listing comes first, it is the one held, and the
  // start-up's lists meanwhile and waits to read the link. The controls must open either way.
  test('the controls open when the window\'s refresh overtakes the start-up\'s', async () => {
    const linked = structuredClone(defaultWorld);
    linked.pairedDevices[0].connected = true;
    const holding = (answered) => ({...linked, adapter: {...linked.adapter, pairedQueriesAnswered: answered}});
    const home = makeHome(holding(0));
    mkdirSync(dirname(home.settingsFile), {recursive: true});
    writeFileSync(home.settingsFile, JSON.stringify({startMinimized: true}));
    // Followed from the launch on: the start-up's listing may wait only a few seconds.
    const app = await Corvane.launch(home, ['--background']);
    const count = (pattern) => logLines(app, pattern).length;
    const refreshed = / INFO refreshed paired Bluetooth devices /;
    try {
      await until(() => count(/ INFO Corvane started /) === 1 || app.exited, 20000, '"Corvane started"');
      assert.equal(app.exited, null, app.stdout + app.stderr);
      const atStart = count(refreshed);
      // The main window shown as a second launch shows it, while the start-up's listing waits.
      const second = await runToEnd(home, []);
      assert.equal(second.code, 0, second.stderr);
      await until(() => count(refreshed) > atStart, 10000, 'the window\'s refresh to list the earbuds');
      writeFileSync(home.worldFile, JSON.stringify(holding(1)));
      // The start-up's refresh answers, or waits on the newer one, before that one reads the link
      // (or, had the window's listing come first, the start-up's lists in its turn).
      await until(
        () =>
          count(/ DEBUG device refresh overtaken by a newer one/) > 0 ||
          count(/ DEBUG automation decision trigger=AppLaunched /) > 0 ||
          count(refreshed) > 1,
        10000,
        'the start-up\'s refresh let go',
      );
      writeFileSync(home.worldFile, JSON.stringify(linked));

      await app.connect();
      const page = await app.page('main');
      await until(async () => (await app.visibility('main')) === 'visible', 10000, 'the main window shown');
      const levels = () =>
        page.$$eval('[role=meter][aria-label$=" battery"]', (meters) =>
          meters.map((m) => `${m.getAttribute('aria-label')} ${m.getAttribute('aria-valuenow')}`),
        );
      await until(
        async () => (await levels()).join() === 'Left battery 82,Right battery 78,Case battery 64',
        15000,
        'the battery levels',
      );
      assert.ok(await page.$('[aria-label="Noise control"] [role="radio"]'), 'no noise control');
      // Opened once: by AppLaunched, or, where the start-up's refresh read the link before the
      // earbuds' connection was reported, by the link coming up.
      assert.equal(
        count(/ DEBUG automation decision trigger=(AppLaunched|LinkCameUp) action=OpenControl$/),
        1,
        app.stdout,
      );
      await app.screenshot('main', 'start-with-linked-earbuds-refreshes-raced');
    } finally {
      await app.stop();
      home.remove();
    }
  });
});

describe('global shortcuts and the system watcher', () => {
  let home;
  let app;
  let mocks;
  let zoom;
  before(async () => {
    mocks = await startMocks();
    home = makeHome();
    // A meeting application as the process list shows it: a process named "zoom.us".
    const bin = join(home.root, 'bin');
    mkdirSync(bin);
    copyFileSync('/bin/sleep', join(bin, 'zoom.us'));
    zoom = spawn(join(bin, 'zoom.us'), ['60'], {stdio: 'ignore'});
    app = await startInBackground(home, {
      startMinimized: true,
      shortcuts: {connect: 'CommandOrControl+Shift+K', release: null, toggleAnc: null},
      automation: {suggestOnMeetingApps: true, meetingApps: ['zoom.us', 'Microsoft Teams', 'Webex']},
    });
  });
  after(async () => {
    zoom?.kill('SIGTERM');
    await app?.stop();
    home?.remove();
    await stopMocks(mocks);
  });

  test('a running "zoom.us" posts its suggestion', async () => {
    const [, , body] = await notified('zoom.us started');
    assert.equal(body, 'Use Connect to Computer in the menu to switch your earbuds here.');
  });

  test('a combination another program holds gives its error to the windows', async () => {
    const rival = spawn('/usr/bin/python3', [join(here, 'desktop_bus.py'), 'grab', 'r', 'control', 'alt'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    try {
      await new Promise((resolve) => rival.stdout.once('data', resolve));
      const page = await bridged(app, 'main');
      const settings = {
        startMinimized: true,
        shortcuts: {connect: 'CommandOrControl+Shift+K', release: 'Ctrl+Alt+R', toggleAnc: 'Ctrl+Shift+N'},
        automation: {suggestOnMeetingApps: true, meetingApps: ['zoom.us']},
      };
      const reply = JSON.parse(
        await page.evaluate(
          (args) => new Promise((resolve) => window.__bridge.invoke('update_settings', args, resolve)),
          JSON.stringify({settings}),
        ),
      );
      assert.equal(reply.ok.shortcuts.release, 'Ctrl+Alt+R');
      const error = await until(
        () =>
          page.evaluate(() =>
            window.__events
              .filter((e) => e.name === 'buds://event')
              .map((e) => JSON.parse(e.payload))
              .find((e) => e.type === 'error'),
          ),
        10000,
        'the error event',
      );
      assert.deepEqual(error.payload, {
        code: 'invalidArgument',
        message: "Ctrl+Alt+R couldn't be registered. Another app may be using it.",
        detail: 'the key combination is already grabbed by another program',
      });
      const toast = await until(
        () => page.evaluate(() => document.querySelector('.toast-error .toast-title')?.textContent),
        10000,
        'the error toast',
      );
      assert.equal(toast, "Ctrl+Alt+R couldn't be registered. Another app may be using it.");
    } finally {
      rival.kill('SIGTERM');
    }
  });

  test('a failed shortcut action is a notification, its text escaped for the server\'s markup', async () => {
    await run('xdotool', ['key', 'ctrl+shift+n']);
    const [, , body] = await notified('Corvane');
    assert.equal(body, 'The earbuds&apos; controls are not connected.');
  });

  test('pressing the connect shortcut runs Connect to Computer', async () => {
    await item();
    await run('xdotool', ['key', 'ctrl+shift+k']);
    const [, , body] = await notified('Connected');
    assert.equal(body, 'Your earbuds are connected to this computer.');
  });
});

describe('a notification server that never answers', () => {
  let home;
  let app;
  let mocks;
  let page;
  const world = structuredClone(defaultWorld);
  world.pairedDevices[0].connected = true;
  before(async () => {
    mocks = await startMocks();
    home = makeHome(world);
    app = await Corvane.start(home, [], {CORVANE_LOG: 'info,corvane_lib::events=debug'});
    page = await bridged(app, 'main');
    assert.deepEqual(await invoke(page, 'select_device', {id: world.pairedDevices[0].address}), {ok: null});
    assert.deepEqual(await invoke(page, 'open_control'), {ok: null});
    // The notification server, stopped: every call to it waits for its time-out.
    mocks[0].kill('SIGSTOP');
  });
  after(async () => {
    mocks?.[0].kill('SIGCONT');
    await app?.stop();
    home?.remove();
    await stopMocks(mocks);
  });

  // From the world file written to the battery change in the page, in ms of the wall clock.
  async function batteryLatency(left, right) {
    world.pairedDevices[0].earbuds.battery = {left, right, case: 64};
    const scratch = `${home.worldFile}.next`;
    writeFileSync(scratch, JSON.stringify(world));
    const written = Date.now();
    renameSync(scratch, home.worldFile);
    const arrived = await until(
      () =>
        page.evaluate(
          ([l, r]) =>
            window.__events
              .filter((e) => e.name === 'buds://event')
              .map((e) => ({...JSON.parse(e.payload), at: performance.timeOrigin + e.at}))
              .find((e) => e.type === 'deviceStateChanged' && e.payload.fields.includes('battery') &&
                e.payload.device?.battery.left === l && e.payload.device?.battery.right === r)?.at,
          [left, right],
        ),
      15000,
      `the battery at ${left}/${right} in the page`,
    );
    return arrived - written;
  }

  test('battery changes reach the page at their usual latency; each low-battery notice costs a DEBUG line', async (t) => {
    const usual = await batteryLatency(70, 78);
    // Left, then right below the threshold: two notices, each a call the server never answers.
    const latencies = [];
    for (const [left, right] of [[10, 78], [10, 9], [8, 9], [8, 7]]) latencies.push(await batteryLatency(left, right));
    t.diagnostic(`battery change to the page: ${Math.round(usual)} ms before any notice, then ${latencies.map(Math.round).join(', ')} ms`);
    for (const latency of latencies) assert.ok(latency < usual + 2000, `${latency} ms against ${usual} ms`);
    const notices = await page.evaluate(() =>
      window.__events.map((e) => JSON.parse(e.payload)).filter((e) => e.type === 'notice').map((e) => e.payload.part),
    );
    assert.deepEqual(notices, ['left', 'right']);
    await until(() => app.stdout.match(/DEBUG notification not shown error=/g)?.length === 2, 20000, 'the two DEBUG lines');
    assert.match(app.stdout, /DEBUG notification not shown error="org\.freedesktop\.DBus\.Error\.NoReply/);
  });
});
