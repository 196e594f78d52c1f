// Both windows at rest run no endless animation, on every page, before a connect, after a failed
// one and once connected: a hidden spinner or pulse would keep the window drawing frames nobody
// sees. While a connect runs, its spinner does turn, which shows that the check sees one. A status
// that stays busy pulses its dot in steps, without an animation that draws at every refresh. In
// each of these states the program's own process, once at rest, uses next to no CPU.
import assert from 'node:assert/strict';
import {mkdirSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {
  animationsEnded,
  artifacts,
  button,
  Corvane,
  defaultWorld,
  expectAtRest,
  makeHome,
  nav,
  showQuick,
  until,
} from './harness.mjs';

const device = defaultWorld.pairedDevices[0];
// The earbuds in their case first: a connect waits on them, then fails.
const worldAnswering = (answers) => ({
  ...defaultWorld,
  pairedDevices: [{...device, earbuds: {...device.earbuds, answers}}],
});

// The endless animations running in the page, each as "name on class of its element".
const endless = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations === Infinity)
      .map((a) => `${a.animationName ?? a.constructor.name} on ${a.effect.target?.getAttribute('class')}`),
  );

// Waits for the page to come to rest (a refresh that showing a window starts may spin a moment),
// then expects no endless animation in it.
async function atRest(page, where) {
  let last;
  await until(async () => (last = await endless(page)).length === 0, 10000, `${where} at rest`).catch(() => {
    assert.deepEqual(last, [], `endless animations in ${where} at rest`);
  });
}

async function everyPageAtRest(main, quick, state) {
  await atRest(quick, `the quick panel ${state}`);
  const pages = await main.$$eval('nav[aria-label="Sections"] button', (buttons) => buttons.map((b) => b.title));
  assert.equal(pages.length, 7);
  for (const label of pages) {
    await nav(main, label);
    await atRest(main, `the main window's ${label} ${state}`);
  }
  await nav(main, 'Dashboard');
}

describe('both windows at rest', () => {
  let home;
  let app;
  let main;
  let quick;
  before(async () => {
    home = makeHome(worldAnswering(false));
    app = await Corvane.start(home);
    main = await app.page('main');
    quick = await app.page('quick');
    await until(() => main.$('.status-line'), 15000, 'the Dashboard');
    await showQuick(app, home);
    mkdirSync(artifacts, {recursive: true});
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('not connected: no endless animation on any page of either window, next to no CPU', async (t) => {
    await everyPageAtRest(main, quick, 'not connected');
    await expectAtRest(app, 'not connected', t);
  });

  test('a connect waiting on the earbuds turns its spinners, which stop when it fails; then next to no CPU', async (t) => {
    const windows = [['main', main], ['quick', quick]];
    // Whether the spin of a shown spinner runs, checked in the page when it first shows one: a
    // poll could come too late on a busy machine.
    for (const [, page] of windows) {
      await page.evaluate(() => {
        window.__spin = null;
        const observer = new MutationObserver(() => {
          if (!document.querySelector('.busy-icon[data-spinning="true"] .spinner')) return;
          window.__spin = document
            .getAnimations()
            .some((a) => a.animationName === 'spin' && a.playState === 'running' &&
              a.effect.getComputedTiming().iterations === Infinity);
          observer.disconnect();
        });
        observer.observe(document.body, {subtree: true, childList: true, attributes: true});
      });
    }
    await (await button(main, 'Connect to Computer')).click();
    for (const [label, page] of windows) {
      assert.equal(await until(() => page.evaluate(() => window.__spin), 10000, `a spinner in ${label}`), true);
    }
    // The busy marks as they look once faded in, while the connect still runs.
    await Promise.all(
      windows.map(async ([label, page]) => {
        await animationsEnded(page);
        if (await page.$('.busy-icon[data-spinning="true"]')) {
          await page.screenshot({path: join(artifacts, `at-rest-${label}-connecting.png`)});
        }
      }),
    );
    await until(async () => (await main.evaluate(() => document.body.innerText)).includes("Couldn't connect."),
      40000, 'the connect to fail');
    await showQuick(app, home);
    await everyPageAtRest(main, quick, 'after a failed connect');
    await expectAtRest(app, 'after a failed connect', t);
  });

  test('connected: no endless animation on any page of either window, next to no CPU', async (t) => {
    writeFileSync(home.worldFile, JSON.stringify(worldAnswering(true)));
    // A refresh the world change sets off may hold the button a moment: pressed until it takes.
    await until(
      async () => {
        const connect = await main.evaluateHandle(() =>
          [...document.querySelectorAll('main button')].find(
            (b) => b.textContent.trim() === 'Connect to Computer' && !b.disabled,
          ) ?? null,
        );
        await connect.asElement()?.click();
        return main.$eval('.status-line', (s) => s.dataset.tone === 'ok');
      },
      40000,
      'the earbuds connected',
    );
    await showQuick(app, home);
    await everyPageAtRest(main, quick, 'connected');
    await expectAtRest(app, 'connected', t);
  });
});

describe('a status that stays busy', () => {
  let home;
  let app;
  before(async () => {
    // The link up while the earbuds stay silent: their status is being read for minutes.
    home = makeHome({...defaultWorld, pairedDevices: [{...device, connected: true, earbuds: {...device.earbuds, silent: true}}]});
    app = await Corvane.start(home);
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  // The busy dot's opacity as drawn, read in the page every 50 ms for 2.5 s, with when.
  const pulse = (page) =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const dot = document.querySelector('.status-line[data-tone="busy"] > .status-dot');
          const started = performance.now();
          const seen = [];
          const timer = setInterval(() => {
            seen.push({at: performance.now() - started, opacity: getComputedStyle(dot).opacity});
            if (performance.now() - started < 2500) return;
            clearInterval(timer);
            resolve(seen);
          }, 50);
        }),
    );

  test('the dot goes down to .5 and back in steps a second apart, with no endless animation and next to no CPU', async (t) => {
    const main = await app.page('main');
    const quick = await app.page('quick');
    await showQuick(app, home);
    for (const [label, page] of [['main', main], ['quick', quick]]) {
      await until(() => page.$eval('.status-line', (s) => s.dataset.tone === 'busy'), 15000, `the busy status in ${label}`);
      await until(async () => (await app.visibility(label)) === 'visible', 10000, `${label} shown`);
      const seen = await pulse(page);
      const values = seen.map((s) => s.opacity);
      const changes = seen.filter((s, i) => i > 0 && s.opacity !== seen[i - 1].opacity).length;
      const where = `${label}: ${JSON.stringify(seen.map((s) => `${s.at.toFixed(0)}:${s.opacity}`))}`;
      assert.ok(values.includes('1') && values.includes('0.5'), `the dot at 1 and at .5, ${where}`);
      assert.ok(values.every((v) => v === '1' || v === '0.5'), `nothing in between, ${where}`);
      assert.ok(changes <= Math.floor(seen.at(-1).at / 1000) + 1, `a change a second at most, ${where}`);
      assert.deepEqual(await endless(page), [], `endless animations in ${label} while busy`);
      await page.screenshot({path: join(artifacts, `at-rest-${label}-busy.png`)});
    }
    await expectAtRest(app, 'with the status busy', t);
  });
});
