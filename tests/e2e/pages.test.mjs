// The main window's pages on the real program: two pairs of earbuds of different models, every
// earbuds setting changed and confirmed by the simulated earbuds, the program's own settings, the
// diagnostics report, the narrow sidebar, and screenshots of every page in light and dark.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {existsSync, mkdirSync, readFileSync, readdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {promisify} from 'node:util';

import {animationsEnded, artifacts, button, Corvane, makeHome, nav, sleep, until} from './harness.mjs';

const run = promisify(execFile);

const PRO = {address: 'AC:80:0A:11:1A:2B', name: 'Galaxy Buds4 Pro (1A2B)'};
const BASIC = {address: 'AC:80:0A:22:3C:4D', name: 'Galaxy Buds2 (3C4D)'};

const world = {
  adapter: {powered: true, authorised: true},
  pairedDevices: [
    {
      address: PRO.address,
      name: PRO.name,
      connected: false,
      earbuds: {
        model: 'buds4Pro',
        battery: {left: 91, right: 88, case: 70},
        firmware: {left: 'R640XXU0AYE1', right: 'R640XXU0AYE1'},
        settings: {
          listeningMode: 'anc',
          ancLevel: 2,
          ambientVolume: 1,
          equalizer: 'normal',
          touchLocked: false,
          touchHold: {left: 'noiseControl', right: 'noiseControl'},
          detectConversations: true,
          detectConversationsDuration: 1,
          noiseControlOneEarbud: false,
          ambientCustom: {enabled: true, left: 1, right: 1, tone: 1},
          sidetone: false,
          ambientDuringCalls: false,
          seamlessConnection: true,
        },
      },
    },
    {
      address: BASIC.address,
      name: BASIC.name,
      connected: false,
      earbuds: {model: 'buds2', battery: {left: 60, right: 58, case: 40}},
    },
  ],
};

const PAGES = ['Dashboard', 'Sound', 'Controls', 'Connections', 'Automation', 'Settings', 'About'];

// Page helpers: the front end's own labels, found with CSS so nothing depends on the engine's
// accessibility tree.
const text = (page) => page.evaluate(() => document.querySelector('main').innerText);
const waitText = (page, wanted, ms = 15000) =>
  until(async () => (await text(page)).includes(wanted), ms, `"${wanted}" on the page`);

async function byLabel(page, selector, label) {
  const handle = await until(() => page.$(`${selector}[aria-label="${label}"]`), 10000, `${selector} "${label}"`);
  await handle.scrollIntoView();
  return handle;
}

const attribute = (handle, name) => handle.evaluate((e, name) => e.getAttribute(name), name);

// A radio of a labelled group, by its text.
async function radio(page, group, label) {
  return button(page, label, `[role="radiogroup"][aria-label="${group}"]`);
}

// Waits until the control shows the earbuds' reported value and nothing is pending.
async function confirmed(handle, name, value, what) {
  await until(
    async () => (await attribute(handle, name)) === value && (await attribute(handle, 'aria-busy')) === null,
    15000,
    `${what} confirmed as ${value}`,
  );
}

async function pickSelect(page, label, value) {
  const select = await byLabel(page, 'select', label);
  await select.select(value);
  await until(
    async () => (await select.evaluate((s) => s.value)) === value && (await attribute(select, 'aria-busy')) === null,
    15000,
    `"${label}" confirmed as ${value}`,
  );
}

// Waits until the page has stopped fading in and the pointer has left it, so a screenshot shows
// the page as it settles.
async function settled(page) {
  await animationsEnded(page);
  await page.mouse.move(0, 0);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// The commands the page sends, read off the web channel's transport.
async function recordCommands(page) {
  await page.evaluate(() => {
    if (window.__sentCommands) return;
    window.__sentCommands = [];
    const transport = window.qt.webChannelTransport;
    const send = transport.send;
    transport.send = function (message) {
      window.__sentCommands.push(String(message));
      return send.call(this, message);
    };
  });
}
const sentCommands = (page) => page.evaluate(() => window.__sentCommands.slice());

async function connectSelected(page) {
  await nav(page, 'Dashboard');
  await (await button(page, 'Connect to Computer')).click();
  await waitText(page, 'Connected to this computer.', 40000);
}

async function slider(page, label) {
  const handle = await byLabel(page, 'input', label);
  const valueText = () => handle.evaluate((e) => e.parentElement.querySelector('.level-slider-value').textContent);
  const pending = () => handle.evaluate((e) => e.parentElement.querySelector('.is-pending') !== null);
  return {handle, valueText, pending};
}

describe('the main window with two pairs of earbuds', () => {
  let home;
  let app;
  let page;
  before(async () => {
    home = makeHome(world);
    const downloads = join(home.root, 'Downloads');
    mkdirSync(downloads);
    app = await Corvane.start(home, [], {HOME: home.root});
    page = await app.page('main');
    await until(() => app.visibility('main').then((v) => v === 'visible'), 15000, 'the main window');
    await until(() => page.$('main h1'), 15000, 'the first snapshot');
    await recordCommands(page);
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('Connections lists both earbuds; choosing the Buds4 Pro selects them', async () => {
    await nav(page, 'Connections');
    await waitText(page, BASIC.name);
    const option = await until(
      async () =>
        (await page.evaluateHandle(
          (name) => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.startsWith(name)),
          PRO.name,
        )).asElement(),
      10000,
      'the Buds4 Pro entry',
    );
    if ((await attribute(option, 'aria-selected')) !== 'true') await option.click();
    await confirmed(option, 'aria-selected', 'true', 'the Buds4 Pro entry');
    assert.match(await option.evaluate((o) => o.textContent), /Galaxy Buds4 Pro/);
  });

  test('the Dashboard follows Connect to Computer step by step to its outcome', async () => {
    await nav(page, 'Dashboard');
    // Every state of the steps the page renders, recorded in the page so none is missed.
    await page.evaluate(() => {
      window.__stepStates = [];
      const record = () => {
        const steps = [...document.querySelectorAll('.handoff-step')].map(
          (s) => `${s.querySelector('.handoff-step-label').textContent}:${
            s.querySelector('[aria-label]')?.getAttribute('aria-label') ?? ''
          }`,
        );
        const state = steps.join(', ');
        if (steps.length && window.__stepStates.at(-1) !== state) window.__stepStates.push(state);
      };
      new MutationObserver(record).observe(document.querySelector('main'), {
        subtree: true,
        childList: true,
        attributes: true,
      });
    });
    await (await button(page, 'Connect to Computer')).click();
    const outcome = await until(
      () => page.evaluate(() => document.querySelector('.handoff-message .banner-title')?.textContent ?? null),
      40000,
      'the outcome banner',
    );
    assert.equal(outcome, 'Connected to this computer.');
    const seen = await page.evaluate(() => window.__stepStates);
    assert.ok(seen.some((s) => s.includes(':In progress')), `a step shown running: ${seen.join(' | ')}`);
    // Step by step: the steps done only grow from one state shown to the next.
    const done = seen.map((s) => s.split(', ').filter((step) => step.endsWith(':Done')).length);
    assert.ok(done.every((n, i) => i === 0 || n >= done[i - 1]), seen.join(' | '));
    assert.ok(new Set(done).size >= 2, seen.join(' | '));
    // The steps stay one click away once it is over. They make the page scroll, and the column
    // keeps its place when the scrollbar appears.
    const release = async () => {
      const edge = await (await button(page, 'Release to Phone')).evaluate((b) => b.getBoundingClientRect().right);
      return {edge, scrolls: await page.$eval('main', (m) => m.scrollHeight > m.clientHeight)};
    };
    const closed = await release();
    await (await button(page, 'Details')).click();
    const open = await release();
    assert.deepEqual([closed.scrolls, open.scrolls], [false, true], 'the steps make the page scroll');
    assert.equal(open.edge, closed.edge, 'the Release button where it was');
    const steps = await page.$$eval('.handoff-step [aria-label]', (glyphs) => glyphs.map((g) => g.getAttribute('aria-label')));
    assert.ok(steps.length >= 4, String(steps));
    assert.ok(steps.every((s) => s === 'Done' || s === 'Skipped'), String(steps));
    await app.screenshot('main', 'page-dashboard-handoff-steps');
    await waitText(page, '91%');
    await waitText(page, 'Firmware R640XXU0AYE1');
  });

  test('every Sound setting of the Buds4 Pro changes on the earbuds and shows confirmed', async () => {
    await nav(page, 'Sound');
    await waitText(page, 'Settings are stored on the earbuds themselves.');

    const ambient = await radio(page, 'Noise control', 'Ambient');
    await ambient.click();
    await confirmed(ambient, 'aria-checked', 'true', 'noise control');

    for (const [label, from, to] of [
      ['ANC strength', '3 of 5', '4 of 5'],
      ['Ambient volume', '2 of 5', '3 of 5'],
    ]) {
      const s = await slider(page, label);
      assert.equal(await s.valueText(), from);
      await s.handle.focus();
      await page.keyboard.press('ArrowRight');
      await until(async () => (await s.valueText()) === to && !(await s.pending()), 15000, `${label} at ${to}`);
    }

    for (const [label, before] of [
      ['Noise control with one earbud', 'false'],
      ['Hear your own voice', 'false'],
      ['Ambient sound during calls', 'false'],
    ]) {
      const toggle = await byLabel(page, 'button[role="switch"]', label);
      assert.equal(await attribute(toggle, 'aria-checked'), before, label);
      await toggle.click();
      await confirmed(toggle, 'aria-checked', before === 'true' ? 'false' : 'true', label);
    }

    const timeout = await radio(page, 'Conversation timeout', '15 s');
    await timeout.click();
    await confirmed(timeout, 'aria-checked', 'true', 'conversation timeout');

    await pickSelect(page, 'Left level', '2');
    await pickSelect(page, 'Right level', '0');
    await pickSelect(page, 'Tone', '2');

    const eq = await radio(page, 'Equalizer', 'Bass Boost');
    await eq.click();
    await confirmed(eq, 'aria-checked', 'true', 'equaliser');

    // Turning detection off takes its timeout row away; turning customisation off, its levels.
    const detect = await byLabel(page, 'button[role="switch"]', 'Detect conversations');
    await detect.click();
    await confirmed(detect, 'aria-checked', 'false', 'Detect conversations');
    await until(async () => !(await page.$('[aria-label="Conversation timeout"]')), 5000, 'the timeout row gone');
    await pickSelect(page, 'Customize ambient sound', 'off');
    await until(async () => !(await page.$('[aria-label="Left level"]')), 5000, 'the level rows gone');
    // And back: the rows return with the values the earbuds kept.
    await detect.click();
    await confirmed(detect, 'aria-checked', 'true', 'Detect conversations');
    await confirmed(await radio(page, 'Conversation timeout', '15 s'), 'aria-checked', 'true', 'the kept timeout');
    await pickSelect(page, 'Customize ambient sound', 'on');
    assert.equal(await (await byLabel(page, 'select', 'Tone')).evaluate((s) => s.value), '2');
  });

  test('a slider released where it started sends nothing', async () => {
    const s = await slider(page, 'ANC strength');
    const before = await s.valueText();
    const box = await s.handle.boundingBox();
    const [value, min, max] = await s.handle.evaluate((e) => [e.value, e.min, e.max].map(Number));
    // The thumb's centre: the track is the input's width less one thumb (14 px).
    const x = box.x + 7 + ((value - min) / (max - min)) * (box.width - 14);
    const y = box.y + box.height / 2;
    // The earlier changes went through the recorded channel, so silence here means something.
    assert.ok((await sentCommands(page)).some((m) => m.includes('set_setting')));
    const sentBefore = (await sentCommands(page)).length;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 2, y, {steps: 4});
    await until(async () => (await s.valueText()) !== before, 3000, 'the drag shown');
    await page.mouse.move(x, y, {steps: 4});
    await until(async () => (await s.valueText()) === before, 3000, 'the drag back');
    await page.mouse.up();
    await sleep(1000);
    const sent = (await sentCommands(page)).slice(sentBefore).filter((m) => m.includes('set_setting'));
    assert.deepEqual(sent, []);
    assert.equal(await s.valueText(), before);
    assert.equal(await s.pending(), false);
  });

  test('every Controls setting changes on the earbuds and shows confirmed', async () => {
    await nav(page, 'Controls');
    const touch = await byLabel(page, 'button[role="switch"]', 'Touch controls');
    assert.equal(await attribute(touch, 'aria-checked'), 'true');
    await touch.click();
    await confirmed(touch, 'aria-checked', 'false', 'touch controls');
    await touch.click();
    await confirmed(touch, 'aria-checked', 'true', 'touch controls');
    await pickSelect(page, 'left touch and hold', 'voiceAssistant');
    await pickSelect(page, 'right touch and hold', 'volume');
  });

  test('seamless connection on Connections changes on the earbuds', async () => {
    await nav(page, 'Connections');
    const seamless = await byLabel(page, 'button[role="switch"]', 'Samsung seamless connection');
    assert.equal(await attribute(seamless, 'aria-checked'), 'true');
    await seamless.click();
    await confirmed(seamless, 'aria-checked', 'false', 'seamless connection');
  });

  test('screenshots of every page in light and dark', async () => {
    for (const theme of ['light', 'dark']) {
      await nav(page, 'Settings');
      const choice = await radio(page, 'Theme', theme === 'light' ? 'Light' : 'Dark');
      await choice.click();
      await confirmed(choice, 'aria-checked', 'true', 'the theme');
      await until(
        () => page.evaluate((dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark'),
        5000,
        `the ${theme} theme`,
      );
      for (const label of PAGES) {
        await nav(page, label);
        await settled(page);
        const file = await app.screenshot('main', `page-${label.toLowerCase()}-${theme}`);
        assert.ok(file && existsSync(file), `screenshot of ${label} in ${theme}`);
        // The whole page as well: the content column scrolls, so the view is made tall enough for it.
        const [width, height] = await page.evaluate(() => [
          window.innerWidth,
          Math.max(window.innerHeight, document.querySelector('.main-column').scrollHeight),
        ]);
        await page.setViewport({width, height});
        await page.screenshot({path: join(artifacts, `page-${label.toLowerCase()}-${theme}-full.png`)});
        await page.setViewport(null);
      }
    }
  });

  test('at the smallest window size every page fits its width and no label runs into its control', async () => {
    const id = await app.xWindow('main');
    await run('xdotool', ['windowsize', '--sync', id, '380', '460']).catch(() => undefined);
    try {
      await until(() => page.evaluate(() => window.innerWidth === 380), 10000, 'the smallest window');
      for (const label of PAGES) {
        await nav(page, label);
        await settled(page);
        const faults = await page.evaluate(() => {
          const found = [];
          const main = document.querySelector('main');
          if (main.scrollWidth > main.clientWidth) found.push(`content ${main.scrollWidth} wide in ${main.clientWidth}`);
          for (const button of main.querySelectorAll('button')) {
            if (button.scrollWidth > button.clientWidth + 1) found.push(`button "${button.textContent}" overflows`);
          }
          for (const row of main.querySelectorAll('.row')) {
            const control = row.querySelector('.row-control, .row-value');
            if (!control) continue;
            const left = control.getBoundingClientRect().left;
            for (const part of row.querySelectorAll('.row-label > *')) {
              if (part.getBoundingClientRect().right > left) found.push(`"${part.textContent}" runs into its control`);
            }
          }
          return found;
        });
        assert.deepEqual(faults, [], label);
        await app.screenshot('main', `page-${label.toLowerCase()}-smallest`);
      }
    } finally {
      await run('xdotool', ['windowsize', '--sync', id, '760', '600']).catch(() => undefined);
      await until(() => page.evaluate(() => window.innerWidth === 760), 10000, 'the usual window size');
    }
  });

  test('the shortcut recorder stores an accelerator text and shows it in the platform form', async () => {
    await nav(page, 'Automation');
    const recorder = await byLabel(page, 'button', 'Connect shortcut');
    assert.equal(await recorder.evaluate((b) => b.textContent), 'Not set');
    await recorder.click();
    assert.equal(await recorder.evaluate((b) => b.textContent), 'Press keys…');
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyK');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await until(async () => (await recorder.evaluate((b) => b.textContent)) === 'Ctrl+Shift+K', 10000, 'the shortcut shown');
    await until(
      () => JSON.parse(readFileSync(home.settingsFile, 'utf8')).shortcuts.connect === 'CommandOrControl+Shift+K',
      10000,
      'the shortcut stored',
    );
  });

  test('a line between the rows of a group and none under its last, also with a field after it', async () => {
    const suggest = async (on) => {
      await nav(page, 'Automation');
      const control = await byLabel(page, 'button[role="switch"]', 'Suggest on meeting apps');
      await control.click();
      await confirmed(control, 'aria-checked', String(on), 'suggestions on meeting apps');
    };
    await suggest(true);
    try {
      await until(() => page.$('.meeting-apps'), 5000, 'the meeting apps field');
      for (const label of PAGES) {
        await nav(page, label);
        const faults = await page.evaluate(() =>
          [...document.querySelectorAll('main .row')].flatMap((row) => {
            const next = row.nextElementSibling;
            const line =
              parseFloat(getComputedStyle(row).borderBottomWidth) +
                (next ? parseFloat(getComputedStyle(next).borderTopWidth) : 0) >
              0;
            const wanted = next?.classList.contains('row') ?? false;
            const name = row.querySelector('.row-label').textContent;
            return line === wanted ? [] : [`"${name}" has ${line ? 'a line' : 'no line'} below`];
          }),
        );
        assert.deepEqual(faults, [], label);
      }
      await nav(page, 'Automation');
      await settled(page);
      await app.screenshot('main', 'page-automation-meeting-apps');
    } finally {
      await suggest(false);
    }
  });

  test('Settings: a change is stored and the rest of the settings go back as they came', async () => {
    await nav(page, 'Settings');
    const raw = await byLabel(page, 'button[role="switch"]', 'Log raw earbud messages');
    await raw.click();
    await confirmed(raw, 'aria-checked', 'true', 'raw-traffic logging');
    const stored = JSON.parse(readFileSync(home.settingsFile, 'utf8'));
    assert.equal(stored.logRawTraffic, true);
    assert.equal(stored.shortcuts.connect, 'CommandOrControl+Shift+K');
  });

  test('Copy puts the report on the clipboard: the log section, no full address', async () => {
    await nav(page, 'Settings');
    await (await button(page, 'Copy')).click();
    await until(() => page.evaluate(() => document.body.innerText.includes('Diagnostics copied')), 10000, 'the toast');
    const {stdout} = await run('xclip', ['-o', '-selection', 'clipboard'], {maxBuffer: 16 << 20, timeout: 10000});
    assert.match(stdout, /^Corvane diagnostics/);
    assert.match(stdout, /\n== log ==\n/);
    for (const {address} of [PRO, BASIC]) {
      assert.ok(!stdout.includes(address), `${address} in the report`);
      assert.ok(!stdout.includes(address.replaceAll(':', '-')), `${address} in the report`);
    }
  });

  test('"Save to Downloads" writes the report there and shows its path', async () => {
    await (await button(page, 'Save to Downloads')).click();
    await until(() => page.evaluate(() => document.body.innerText.includes('Diagnostics saved')), 10000, 'the toast');
    const files = readdirSync(join(home.root, 'Downloads'));
    assert.equal(files.length, 1, String(files));
    assert.match(files[0], /^corvane-diagnostics-\d+\.txt$/);
    const path = join(home.root, 'Downloads', files[0]);
    assert.ok(await page.evaluate((path) => document.body.innerText.includes(path), path));
    const report = readFileSync(path, 'utf8');
    assert.match(report, /\n== log ==\n/);
    assert.ok(!report.includes(PRO.address));
  });

  test('choosing the other earbuds: a model without a feature shows no control for it', async () => {
    await nav(page, 'Connections');
    const option = (await page.evaluateHandle(
      (name) => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.startsWith(name)),
      BASIC.name,
    )).asElement();
    await option.click();
    await confirmed(option, 'aria-selected', 'true', 'the Buds2 entry');
    await connectSelected(page);
    await nav(page, 'Sound');
    await waitText(page, 'Settings are stored on the earbuds themselves.', 20000);
    const labels = await page.$$eval('main [aria-label]', (all) => all.map((e) => e.getAttribute('aria-label')));
    for (const absent of [
      'ANC strength',
      'Ambient volume',
      'Noise control with one earbud',
      'Detect conversations',
      'Customize ambient sound',
      'Hear your own voice',
      'Ambient sound during calls',
    ]) {
      assert.ok(!labels.includes(absent), `${absent} shown for the Buds2`);
    }
    assert.ok(labels.includes('Noise control') && labels.includes('Equalizer'), String(labels));
    const radios = await page.$$eval('[aria-label="Noise control"] [role="radio"]', (r) => r.map((e) => e.textContent));
    assert.deepEqual(radios, ['Off', 'Ambient', 'ANC']);
    await nav(page, 'Controls');
    assert.ok(await page.$('[aria-label="left touch and hold"]'));
    await nav(page, 'Dashboard');
    assert.equal(await page.$eval('main h1', (h) => h.textContent), 'Galaxy Buds2');
    await nav(page, 'Sound');
    await settled(page);
    await app.screenshot('main', 'page-sound-buds2');
  });

  test('under 600 px the sidebar narrows to its glyphs', async () => {
    const id = await app.xWindow('main');
    const wide = await page.$eval('nav[aria-label="Sections"]', (n) => n.getBoundingClientRect().width);
    assert.equal(wide, 196);
    await run('xdotool', ['windowsize', '--sync', id, '520', '600']).catch(() => undefined);
    await until(
      () => page.$eval('nav[aria-label="Sections"]', (n) => n.getBoundingClientRect().width === 56),
      10000,
      'the narrow sidebar',
    );
    const hidden = await page.$eval('nav[aria-label="Sections"]', (n) => [
      getComputedStyle(n.querySelector('.sidebar-heading')).display,
      getComputedStyle(n.querySelector('.sidebar-label')).display,
    ]);
    assert.deepEqual(hidden, ['none', 'none']);
    await settled(page);
    await app.screenshot('main', 'pages-narrow');
    await run('xdotool', ['windowsize', '--sync', id, '760', '600']).catch(() => undefined);
    await until(
      () => page.$eval('nav[aria-label="Sections"]', (n) => n.getBoundingClientRect().width === 196),
      10000,
      'the wide sidebar',
    );
  });
});
