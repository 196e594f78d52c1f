// The program at rest uses next to no CPU whatever tray the desktop has: none at all, an XEmbed tray
// that shows the icon, one that never embeds it, one that hides it, a status-notifier host, and a
// panel that is both. Each state is reached and seen reached, the icon is changed in it (a new
// badge and tooltip the icon takes whether or not it can draw them), and then the program's own CPU
// time is read for a few seconds: a busy loop uses a whole core.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {readFileSync, writeFileSync} from 'node:fs';
import {after, before, describe, test} from 'node:test';

import {Corvane, expectAtRest, makeHome, until} from './harness.mjs';
import {bus, selectedEvents, TrayHost, trayOwner, watcherName, watcherTemplate, XEmbedTray} from './desktop_peers.mjs';

const structureNotify = 1 << 17;

// A program started with its main window shown, once the Dashboard shows the earbuds.
async function startShown() {
  const home = makeHome();
  const app = await Corvane.start(home, [], {CORVANE_LOG: 'info'});
  const main = await app.page('main');
  await until(() => main.$('.status-line'), 15000, 'the Dashboard');
  return {home, app, main};
}

// The earbuds' link turned over in the world, until the page shows it: the status-bar icon gets a
// new badge and tooltip with it.
async function turnLink(home, main) {
  const world = JSON.parse(readFileSync(home.worldFile, 'utf8'));
  const device = world.pairedDevices[0];
  device.connected = !device.connected;
  writeFileSync(home.worldFile, JSON.stringify(world));
  await until(
    () => main.$eval('.status-line', (s, up) => (s.dataset.tone === 'ok') === up, device.connected),
    15000,
    `the link ${device.connected ? 'up' : 'down'} in the page`,
  );
  return device.connected;
}

describe('at rest with no status-notifier watcher, with no tray or beside an XEmbed tray', () => {
  let home;
  let app;
  let main;
  let tray;
  before(async () => {
    assert.equal(await bus('has-owner', watcherName), false, 'a status-notifier watcher is running');
    assert.equal(await trayOwner(), undefined, 'an XEmbed tray is running');
    ({home, app, main} = await startShown());
  });
  after(async () => {
    await tray?.stop();
    await app?.stop();
    home?.remove();
  });

  // The tray of the next state in place of the last one's; the program lets the last one go.
  async function replaceTray(mode) {
    await tray?.stop();
    tray = undefined;
    tray = await XEmbedTray.start(mode);
  }

  test('no tray at all', async (t) => {
    await until(() => / WARN system tray unavailable: /.test(app.stdout), 15000, '"system tray unavailable"');
    await turnLink(home, main);
    await expectAtRest(app, 'with no tray at all', t);
  });

  test('an XEmbed tray that never embeds the icon', async (t) => {
    await replaceTray('never');
    await tray.step('asked');
    await turnLink(home, main);
    await expectAtRest(app, 'beside an XEmbed tray that never embeds the icon', t);
    assert.equal(tray.said(/^docked /m), null, tray.output);
  });

  test('an XEmbed tray that shows the icon', async (t) => {
    await replaceTray('show');
    await tray.step('docked');
    await turnLink(home, main);
    await expectAtRest(app, 'in an XEmbed tray that shows the icon', t);
    assert.equal(tray.said(/^gone /m), null, tray.output);
  });

  test('an XEmbed tray that hides the icon: unmapped, and given another size', async (t) => {
    await replaceTray('hide');
    await tray.step('hidden');
    await turnLink(home, main);
    await expectAtRest(app, 'in an XEmbed tray that hides the icon', t);
    assert.equal(tray.said(/^gone /m), null, tray.output);
  });
});

describe('at rest with a status-notifier host, alone and beside an XEmbed tray', () => {
  let watcher;
  let home;
  let app;
  let main;
  let host;
  let tray;
  before(async () => {
    assert.equal(await bus('has-owner', watcherName), false, 'a status-notifier watcher is running');
    assert.equal(await trayOwner(), undefined, 'an XEmbed tray is running');
    // A watcher whose host runs from the start, as a panel's at login.
    watcher = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', watcherTemplate], {stdio: 'ignore'});
    await until(() => bus('items'), 10000, 'the status-notifier watcher');
    ({home, app, main} = await startShown());
    host = await TrayHost.start(await until(async () => (await bus('items'))[0], 15000, 'the item listed'));
  });
  after(async () => {
    await tray?.stop();
    host?.stop();
    await app?.stop();
    home?.remove();
    if (watcher && watcher.exitCode === null) {
      const ended = new Promise((r) => watcher.once('exit', r));
      watcher.kill('SIGTERM');
      await ended;
    }
    await until(async () => !(await bus('has-owner', watcherName)), 5000, 'the watcher\'s name free');
  });

  // The host shows the item's menu with the link as the page has it.
  const hostShows = (up) =>
    until(
      async () => (await host.show()).menu[0]?.label === `Galaxy Buds3 Pro: ${up ? 'connected' : 'not connected'}`,
      15000,
      'the status line in the host\'s menu',
    );

  test('a status-notifier host', async (t) => {
    await hostShows(false);
    await hostShows(await turnLink(home, main));
    await expectAtRest(app, 'with a status-notifier host', t);
  });

  test('a panel that is both a status-notifier host and an XEmbed tray', async (t) => {
    tray = await XEmbedTray.start('show');
    // The program has taken the tray in: it watches the tray's window for the tray's end.
    await until(
      async () => (await selectedEvents(tray.panel)) & structureNotify,
      10000,
      'the program watching the XEmbed tray',
    );
    await hostShows(await turnLink(home, main));
    await expectAtRest(app, 'with a status-notifier host and an XEmbed tray', t);
    // One icon: the host shows it.
    assert.equal(tray.said(/^asked /m), null, tray.output);
  });
});
