// The quick panel on the real program and a simulated world that the test edits while it runs:
// a connect that fails with the earbuds in their case, the battery rings, a listening mode the
// earbuds confirm, a battery that falls, the dark theme in both windows, and Escape.
import assert from 'node:assert/strict';
import {mkdirSync, readFileSync, renameSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {animationsEnded, artifacts, Corvane, defaultWorld, makeHome, showQuick, until} from './harness.mjs';

const device = defaultWorld.pairedDevices[0];

// The default pair, with the listening mode off so that choosing ANC is a change.
function worldWith(earbuds) {
  return {
    ...defaultWorld,
    pairedDevices: [{...device, earbuds: {...device.earbuds, settings: {listeningMode: 'off'}, ...earbuds}}],
  };
}

// Replaces the world file the way an editor that saves safely does: a new file renamed over it.
function writeWorld(home, world) {
  const scratch = `${home.worldFile}.next`;
  writeFileSync(scratch, JSON.stringify(world));
  renameSync(scratch, home.worldFile);
}

// Waits for the program to log the world change with this text.
async function worldChanged(app, text) {
  await until(() => app.stdout.split('\n').some((l) => l.includes('world changed: ') && l.includes(text)), 5000,
    `"world changed: … ${text}"`);
}

// The enabled button whose text or accessible name is `name`.
function findButton(page, name, within = 'body') {
  return until(
    () =>
      page
        .evaluateHandle(
          (n, scope) =>
            [...document.querySelector(scope).querySelectorAll('button')].find(
              (b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === n && !b.disabled,
            ) ?? null,
          name,
          within,
        )
        .then((h) => h.asElement() ?? undefined),
    10000,
    `the button "${name}"`,
  );
}

// Clicks the button as a user would, again while `started` does not hold: a refresh the world
// change set off may disable the button between finding and clicking it.
async function press(page, name, started = async () => true, within = 'body') {
  await until(
    async () => {
      const b = await findButton(page, name, within);
      await b.click();
      return until(started, 2000, `the effect of "${name}"`).catch(() => false);
    },
    15000,
    `a press of "${name}" that takes`,
  );
}

// A screenshot of the window once its page has stopped animating and has drawn two more frames.
async function screenshot(app, page, label, name) {
  await animationsEnded(page);
  // No hover left over from the last click.
  await page.mouse.move(0, 0);
  // A hidden window draws no frames: then the screenshot below finds no window to take.
  await page.evaluate(
    () =>
      new Promise((r) => {
        requestAnimationFrame(() => requestAnimationFrame(r));
        setTimeout(r, 1000);
      }),
  );
  const file = await app.screenshot(label, name);
  assert.ok(file, `no screenshot of "${label}"`);
}

// The toasts a window shows: [role, title, tooltip].
const toasts = (page) =>
  page.$$eval('.toast-stack .toast', (list) =>
    list.map((t) => [t.getAttribute('role'), t.querySelector('.toast-title').textContent, t.title]),
  );

// Records every state of the panel's sound and connection controls as the page draws it, so that
// states too short to poll for are still seen.
function recordStates(page) {
  return page.evaluate(() => {
    window.__states = [];
    const attr = (selector, name) => document.querySelector(selector)?.getAttribute(name) ?? null;
    const record = () => {
      const button = document.querySelector('.handoff-compact-button button');
      const state = {
        placeholder: document.querySelector('.quick-placeholder-text')?.textContent ?? null,
        button: button && [button.textContent, button.getAttribute('aria-busy')],
        applying: document.querySelector('.quick-applying')?.textContent ?? null,
        anc: [attr('[role=radio][title="Noise cancelling"]', 'aria-checked'),
          attr('[role=radio][title="Noise cancelling"]', 'aria-busy')],
        off: attr('[role=radio][title="Noise control off"]', 'aria-checked'),
      };
      const last = window.__states.at(-1);
      if (!last || JSON.stringify(last) !== JSON.stringify(state)) window.__states.push(state);
    };
    record();
    window.__recorder?.disconnect();
    window.__recorder = new MutationObserver(record);
    window.__recorder.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  });
}
const states = (page) => page.evaluate(() => window.__states);

const pageText = (page) => page.evaluate(() => document.body.innerText);

const ringValues = (page) =>
  page.$$eval('section[aria-label="Battery levels"] [role=meter]', (meters) =>
    meters.map((m) => [m.getAttribute('aria-label'), m.getAttribute('aria-valuetext'), m.textContent]),
  );

// Each ring's [arc length, dashes of the track]: the arc covers the level's share of the circle.
const ringArcs = (page) =>
  page.$$eval('.battery-ring > svg', (rings) =>
    rings.map((svg) => [
      svg.querySelector('.battery-ring-arc')?.getAttribute('stroke-dasharray').split(' ').map(Number)[0] ?? null,
      svg.querySelector('.battery-ring-track').getAttribute('stroke-dasharray'),
    ]),
  );
const arcOf = (level) => [Math.round(2 * Math.PI * 24 * level) / 100, null];
const rounded = (arcs) =>
  arcs.map(([length, dashes]) => [length === null ? null : Math.round(length * 100) / 100, dashes]);

const compactResult = (page) =>
  page.evaluate(() => {
    const line = document.querySelector('.handoff-result');
    return line && {role: line.getAttribute('role'), title: line.title, text: line.textContent};
  });

describe('quick panel on a world that changes', () => {
  let home;
  let app;
  let quick;
  let main;
  before(async () => {
    // The earbuds are in their closed case: they do not answer the page.
    home = makeHome(worldWith({answers: false}));
    app = await Corvane.start(home, [], {CORVANE_LOG: 'info,simulator=debug'});
    quick = await app.page('quick');
    main = await app.page('main');
    await showQuick(app, home);
  });
  after(async () => {
    await app?.stop();
    // The program's log beside the screenshots, for a failure's post-mortem.
    if (app) {
      mkdirSync(artifacts, {recursive: true});
      writeFileSync(join(artifacts, 'quick-panel.log'), app.stdout + app.stderr);
    }
    home?.remove();
  });

  test('before the controls open: dashed rings reading "—" and the sound placeholders', async () => {
    await until(async () => (await ringValues(quick)).length === 3, 10000, 'three rings');
    assert.deepEqual(await ringValues(quick), [
      ['Left battery', 'Unavailable', '—Left'],
      ['Right battery', 'Unavailable', '—Right'],
      ['Case battery', 'Unavailable', '—Case'],
    ]);
    assert.deepEqual(await ringArcs(quick), [[null, '2 4'], [null, '2 4'], [null, '2 4']]);
    const text = await quick.evaluate(() => document.querySelector('.quick-panel').innerText);
    assert.match(text, /Connect to adjust your sound/);
    assert.match(text, /Not connected to this computer/);
  });

  test('a connect with the earbuds in their case shows "Couldn\'t connect." with its details', async () => {
    await press(quick, 'Connect to Computer', async () => (await pageText(quick)).includes('Connecting…'));
    const line = await until(() => compactResult(quick), 30000, 'the result line');
    assert.equal(line.role, 'alert');
    assert.match(line.text, /^Couldn't connect\.Details$/);
    // The reason is the tooltip of the line.
    const busy = "The earbuds didn't respond. They may be in the case, out of range, or in use by another device.";
    assert.equal(line.title, busy);
    await until(async () => (await pageText(quick)).includes('Connect to Computer'), 5000, 'Connect offered again');
    // The error also comes as the compact toast, over the button until it is dismissed.
    await until(async () => (await toasts(quick)).length > 0, 5000, 'the error toast');
    assert.deepEqual(await toasts(quick), [['alert', busy, busy]]);
    await screenshot(app, quick, 'quick', 'quick-connect-failed-toast');
    await press(quick, 'Dismiss', async () => (await toasts(quick)).length === 0, '.toast-stack');
    await screenshot(app, quick, 'quick', 'quick-connect-failed');

    // "Details" opens the main window's dashboard, whose banner holds the reason and the steps. The
    // main window takes the focus, and the panel, having lost it, hides itself.
    await press(quick, 'Details', undefined, '.handoff-result');
    await until(async () => (await app.visibility('main')) === 'visible', 5000, 'the main window');
    await until(async () => (await app.visibility('quick')) === 'hidden', 5000, 'the quick panel hidden');
    const banner = await until(
      () =>
        main.evaluate(() => {
          const b = document.querySelector('.handoff-message');
          return b && {role: b.getAttribute('role'), title: b.querySelector('.banner-title')?.textContent,
            text: b.querySelector('.banner-text')?.textContent};
        }),
      5000,
      'the hand-off banner',
    );
    assert.deepEqual(banner, {role: 'alert', title: "Couldn't connect.", text: line.title});
    await press(main, 'Details', undefined, '.handoff-message');
    const steps = await until(
      () =>
        main.$$eval('.handoff-step', (items) =>
          items.map((i) => [i.querySelector('[aria-label]')?.getAttribute('aria-label'),
            i.querySelector('.handoff-step-label').textContent]),
        ).then((s) => (s.length ? s : undefined)),
      5000,
      'the steps',
    );
    assert.deepEqual(steps[0], ['Done', 'Find paired earbuds']);
    assert.deepEqual(steps[1], ['Failed', 'Connect Bluetooth audio']);
    await screenshot(app, main, 'main', 'main-connect-failed');
  });

  test('out of the case: "Connecting…" while the controls are read, then the levels in the rings', async () => {
    writeWorld(home, worldWith({answers: true}));
    await worldChanged(app, 'answers the page: true');
    await showQuick(app, home);
    await recordStates(quick);
    const started = async () => /Connecting…|Release to Phone/.test(await pageText(quick));
    await press(quick, 'Connect to Computer', started);
    await until(async () => (await ringValues(quick))[0]?.[1] === '82%', 20000, 'the battery levels');
    // The levels come with the controls; the connect ends after them, with its last checks.
    await until(async () => (await states(quick)).at(-1)?.button?.[0] === 'Release to Phone', 10000,
      'the connect to end');
    // While connecting: the button's spinner and "Connecting…", the placeholder reading the controls.
    const seen = (await states(quick)).map(({placeholder, button}) => ({placeholder, button}));
    assert.ok(
      seen.some(({placeholder, button}) =>
        placeholder === 'Reading earbud controls…' && button?.[0] === 'Connecting…' && button?.[1] === 'true'),
      JSON.stringify(seen),
    );
    assert.deepEqual(seen.at(-1), {placeholder: null, button: ['Release to Phone', null]});
    assert.deepEqual(await ringValues(quick), [
      ['Left battery', '82%', '82%LeftIn ear'],
      ['Right battery', '78%', '78%RightIn ear'],
      ['Case battery', '64%', '64%Case'],
    ]);
    assert.deepEqual(rounded(await ringArcs(quick)), [arcOf(82), arcOf(78), arcOf(64)]);
    // A working connection replaces the failure line; Release is offered.
    await until(() => compactResult(quick).then((l) => l === null), 5000, 'the failure line gone');
    assert.ok(await quick.evaluate(() => document.body.innerText.includes('Release to Phone')));
    assert.equal(await quick.evaluate(() => document.documentElement.classList.contains('dark')), false);
    await screenshot(app, quick, 'quick', 'quick-panel-light');
  });

  test('choosing ANC shows "Applying…" and then ANC checked when the earbuds confirm', async () => {
    await recordStates(quick);
    const anc = await quick.$('[role=radio][title="Noise cancelling"]');
    assert.equal(await anc.evaluate((b) => b.getAttribute('aria-checked')), 'false');
    await anc.click();
    await until(
      async () => {
        const last = (await states(quick)).at(-1);
        return last.anc[0] === 'true' && last.applying === null;
      },
      10000,
      'ANC checked',
    );
    const seen = (await states(quick)).map(({applying, anc, off}) => ({applying, anc, off}));
    const applying = seen.findIndex((s) => s.applying === 'Applying…');
    assert.ok(applying > 0, `no "Applying…" among ${JSON.stringify(seen)}`);
    // While the earbuds have not confirmed, Off is still the mode and the ANC tile is busy.
    assert.deepEqual(seen[applying], {applying: 'Applying…', anc: ['false', 'true'], off: 'true'});
    assert.deepEqual(seen.at(-1), {applying: null, anc: ['true', null], off: 'false'});
  });

  test('a battery lowered in the world file reaches both windows', async () => {
    // One edit: the left battery falls, the right earbud goes into the case, the case charges.
    writeWorld(home, worldWith({
      answers: true,
      battery: {left: 12, right: 78, case: 64},
      placement: {left: 'wearing', right: 'inCase'},
      charging: {left: false, right: false, case: true},
    }));
    await worldChanged(app, 'battery 82/78/64 -> 12/78/64');
    await until(async () => (await ringValues(quick))[0][1] === '12%', 5000, 'the left ring at 12%');
    assert.deepEqual(await ringValues(quick), [
      ['Left battery', '12%', '12%LeftIn ear'],
      ['Right battery', '78%', '78%RightIn case'],
      ['Case battery', '64%', '64%CaseCharging'],
    ]);
    // The lightning of a charging part stands upright while its ring turns to start at the top.
    const charging = await quick.$$eval('.battery-ring', (rings) =>
      rings.map((r) => {
        const glyph = r.querySelector('.battery-ring-charging svg');
        const turned = getComputedStyle(r.querySelector(':scope > svg')).transform !== 'none';
        return glyph && [turned, getComputedStyle(glyph).transform];
      }),
    );
    assert.deepEqual(charging, [null, null, [true, 'none']]);
    assert.deepEqual(rounded(await ringArcs(quick)), [arcOf(12), arcOf(78), arcOf(64)]);
    // At 15 % or less and not charging the ring and its value turn to the low colours.
    assert.deepEqual(
      await quick.$$eval('.battery-ring', (rings) =>
        rings.map((r) => [r.dataset.tone, r.querySelector('.battery-ring-value').className]),
      ),
      [['low', 'battery-ring-value is-low'], ['normal', 'battery-ring-value'], ['normal', 'battery-ring-value']],
    );
    await until(
      () => main.$eval('[role=meter][aria-label="Left battery"]', (m) => m.getAttribute('aria-valuetext') === '12%'),
      5000,
      'the main window at 12%',
    );
    // Below the alert threshold: the low-battery notice as a warning toast.
    await until(async () => (await toasts(quick)).length === 1, 5000, 'the low-battery toast');
    assert.deepEqual(await toasts(quick), [
      ['status', 'Left earbud battery low', 'Left earbud battery low\n12% remaining.'],
    ]);
    await press(quick, 'Dismiss', async () => (await toasts(quick)).length === 0, '.toast-stack');
  });

  test('a dark theme chosen in Settings reaches both windows', async () => {
    const dark = (page) => page.evaluate(() => document.documentElement.classList.contains('dark'));
    assert.deepEqual([await dark(main), await dark(quick)], [false, false]);
    // The footer's Settings opens the main window on its Settings page; the panel hides itself as
    // the main window takes the focus, and its page follows the theme while hidden.
    await press(quick, 'Settings', () => main.$('[role=radiogroup][aria-label="Theme"]'), '.quick-footer');
    await until(async () => (await app.visibility('main')) === 'visible', 5000, 'the main window');
    await until(async () => (await app.visibility('quick')) === 'hidden', 5000, 'the quick panel hidden');
    await press(main, 'Dark', () => dark(main), '[role=radiogroup][aria-label="Theme"]');
    await until(() => dark(quick), 5000, 'the quick panel dark');
    const colours = (page, selector) =>
      page.$eval(selector, (e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color]);
    assert.deepEqual(await colours(main, 'body'), ['rgb(20, 20, 22)', 'rgb(243, 243, 245)']);
    assert.deepEqual(await colours(quick, '.quick-shell'), ['rgb(28, 28, 31)', 'rgb(243, 243, 245)']);
    assert.equal(JSON.parse(readFileSync(home.settingsFile, 'utf8')).theme, 'dark');
    await screenshot(app, main, 'main', 'main-settings-dark');
    await showQuick(app, home);
    await screenshot(app, quick, 'quick', 'quick-panel-dark');
  });

  test('"System" follows the system\'s colour scheme in both windows, also when it changes', async () => {
    const dark = (page) => page.evaluate(() => document.documentElement.classList.contains('dark'));
    const system = (value) =>
      Promise.all([main, quick].map((page) => page.emulateMediaFeatures([{name: 'prefers-color-scheme', value}])));
    try {
      await system('dark');
      await press(main, 'System', () => main.$('[role=radio][aria-checked=true] ::-p-text(System)'),
        '[role=radiogroup][aria-label="Theme"]');
      await until(() => JSON.parse(readFileSync(home.settingsFile, 'utf8')).theme === 'system', 5000, 'theme saved');
      assert.deepEqual([await dark(main), await dark(quick)], [true, true]);
      await system('light');
      await until(async () => !(await dark(main)) && !(await dark(quick)), 5000, 'both windows light');
      await system('dark');
      await until(async () => (await dark(main)) && (await dark(quick)), 5000, 'both windows dark again');
    } finally {
      await system('');
    }
  });

  test('more contrast makes the panel plain also where it is translucent', async () => {
    // The panel is translucent on macOS and Windows; the page is told it runs there.
    const session = await quick.createCDPSession();
    const contrast = (value) =>
      session.send('Emulation.setEmulatedMedia', {features: [{name: 'prefers-contrast', value}]});
    // The shell's background, border and shadow, and what plain means: --surface, a --text-2 border.
    const look = () =>
      quick.$eval('.quick-shell', (shell) => {
        const plain = document.createElement('div');
        plain.style.cssText = 'background: var(--surface); border: 1px solid var(--text-2)';
        shell.append(plain);
        const [s, p] = [getComputedStyle(shell), getComputedStyle(plain)];
        const found = {
          shell: [s.backgroundColor, s.borderTopColor, s.boxShadow],
          plain: [p.backgroundColor, p.borderTopColor, 'none'],
        };
        plain.remove();
        return found;
      });
    const platform = await quick.evaluate(() => document.documentElement.dataset.platform);
    try {
      for (const os of ['macos', 'windows']) {
        await quick.evaluate((os) => (document.documentElement.dataset.platform = os), os);
        await contrast('no-preference');
        const translucent = await look();
        assert.notDeepEqual(translucent.shell, translucent.plain, os);
        await contrast('more');
        const plain = await look();
        assert.deepEqual(plain.shell, plain.plain, os);
      }
    } finally {
      await quick.evaluate((os) => (document.documentElement.dataset.platform = os), platform);
      await session.send('Emulation.setEmulatedMedia', {features: []});
      await session.detach();
    }
  });

  test('Escape hides the panel from whatever element has the focus', async () => {
    await quick.focus('[role=radio][title="Ambient sound"]');
    assert.equal(await quick.evaluate(() => document.activeElement.title), 'Ambient sound');
    await quick.keyboard.press('Escape');
    await until(async () => (await app.visibility('quick')) === 'hidden', 5000, 'the quick panel hidden');
    assert.equal(await app.xWindow('quick'), undefined);
    assert.equal(await app.visibility('main'), 'visible');
    assert.equal(app.exited, null);
  });
});
