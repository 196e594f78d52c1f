// Earbuds named with all the 248 bytes Bluetooth allows, on the real program: About, Connections
// and the Dashboard at the main window's usual and smallest sizes, in light and dark. No page grows
// a horizontal scrollbar, every label stays whole and clear of its value, every value stays inside
// the window, and a name cut short is whole in its tooltip and in a selection.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {after, before, describe, test} from 'node:test';
import {promisify} from 'node:util';

import {animationsEnded, button, Corvane, makeHome, nav, until} from './harness.mjs';

const run = promisify(execFile);

// A name to the byte: words with two-byte letters, then a run with no place to break.
function nameOf(bytes, words) {
  const name = `${words} ${'W'.repeat(bytes)}`;
  return name.slice(0, name.length - (Buffer.byteLength(name) - bytes));
}
const FIRST = nameOf(248, "Anna's Galaxy Buds3 Pro (3F9B) für Küche, Büro und Fahrräder —");
const SECOND = nameOf(248, 'Zoë’s old Galaxy Buds2 from the drawer in the hall');

const world = {
  adapter: {powered: true, authorised: true},
  pairedDevices: [
    {
      address: 'AC:80:0A:5E:3F:9B',
      name: FIRST,
      connected: false,
      earbuds: {
        model: 'buds3Pro',
        battery: {left: 82, right: 78, case: 64},
        firmware: {left: 'R630XXU0AYE1', right: 'R630XXU0AYE2'},
      },
    },
    {
      address: 'AC:80:0A:22:3C:4D',
      name: SECOND,
      connected: false,
      earbuds: {model: 'buds2', battery: {left: 60, right: 58, case: 40}},
    },
  ],
};

const USUAL = {width: 760, height: 600};
const SMALLEST = {width: 380, height: 460};

// What is wrong with the page's layout as shown, as readable lines; none when all holds.
function layoutFaults() {
  const found = [];
  const width = window.innerWidth;
  const say = (what) => found.push(`${width} px: ${what}`);
  const short = (text) => (text.length > 40 ? `${text.slice(0, 37)}…` : text);
  const box = (element) => element.getBoundingClientRect();
  // The box of an element's text itself, not of the element, which may stretch past it.
  const textBox = (element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    return range.getBoundingClientRect();
  };
  const inside = (inner, outer) =>
    inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.width > 0;
  // Text that does not fit either wraps (its box is as wide as it) or is cut with an ellipsis and
  // carries its whole text as its tooltip.
  const cutWithTooltip = (element, what) => {
    if (element.scrollWidth <= element.clientWidth) return;
    const style = getComputedStyle(element);
    if (style.textOverflow !== 'ellipsis' || style.overflowX !== 'hidden') say(`${what} overflows without an ellipsis`);
    if (element.getAttribute('title') !== element.textContent) say(`${what} is cut without its whole text as tooltip`);
  };

  const main = document.querySelector('main');
  const scroller = document.scrollingElement;
  if (main.scrollWidth > main.clientWidth) say(`the content is ${main.scrollWidth} px wide in ${main.clientWidth}`);
  if (scroller.scrollWidth > scroller.clientWidth) say(`the document is ${scroller.scrollWidth} px wide in ${scroller.clientWidth}`);
  const column = box(main);
  const view = {left: 0, right: Math.min(width, column.right)};

  for (const row of main.querySelectorAll('.row')) {
    const label = row.querySelector('.row-label');
    const value = row.querySelector('.row-value, .row-control');
    const name = short(label.textContent);
    if (label.scrollWidth > label.clientWidth) say(`the label "${name}" is clipped`);
    const labelText = textBox(label);
    if (!inside(labelText, view)) say(`the label "${name}" is outside the window`);
    if (!value) continue;
    const valueBox = box(value);
    if (labelText.right > valueBox.left) say(`the label "${name}" runs into its value`);
    if (!inside(valueBox, view)) say(`the value of "${name}" is outside the window`);
    if (value.classList.contains('row-value')) cutWithTooltip(value, `the value of "${name}"`);
  }

  for (const option of main.querySelectorAll('[role="option"]')) {
    const name = option.querySelector('.device-entry-name');
    const what = `the entry "${short(name.textContent)}"`;
    if (!inside(box(option), view)) say(`${what} is outside the window`);
    if (!inside(textBox(name), box(option))) say(`${what} runs out of its entry`);
    cutWithTooltip(name, what);
    const check = option.querySelector('.device-entry-check');
    if (check && !inside(box(check), box(option))) say(`the check mark of ${what} is outside it`);
  }

  const title = main.querySelector('h1');
  cutWithTooltip(title, 'the page title');
  if (!inside(box(title), view)) say('the page title is outside the window');
  const sidebarName = document.querySelector('.sidebar-name');
  if (getComputedStyle(sidebarName).display !== 'none') cutWithTooltip(sidebarName, "the sidebar's name");
  return found;
}

describe('earbuds with 248-byte names', () => {
  let home;
  let app;
  let page;
  let windowId;
  before(async () => {
    home = makeHome(world);
    app = await Corvane.start(home);
    page = await app.page('main');
    await until(() => app.visibility('main').then((v) => v === 'visible'), 15000, 'the main window');
    await until(() => page.$('main h1'), 15000, 'the first snapshot');
    windowId = await app.xWindow('main');
    assert.ok(windowId, 'the main window found on the display');
    // Open controls add the firmware and the supported features to About.
    await (await button(page, 'Connect to Computer')).click();
    await until(
      () => page.evaluate(() => document.querySelector('main').innerText.includes('Connected to this computer.')),
      40000,
      'the earbuds connected',
    );
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  async function resize({width, height}) {
    await run('xdotool', ['windowsize', '--sync', windowId, String(width), String(height)]);
    await until(
      () => page.evaluate((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
      10000,
      `the window at ${width} by ${height}`,
    );
  }

  async function settled() {
    await animationsEnded(page);
    await page.mouse.move(0, 0);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }

  async function theme(dark) {
    await nav(page, 'Settings');
    await (await button(page, dark ? 'Dark' : 'Light', '[role="radiogroup"][aria-label="Theme"]')).click();
    await until(
      () => page.evaluate((dark) => document.documentElement.classList.contains('dark') === dark, dark),
      10000,
      `the ${dark ? 'dark' : 'light'} theme`,
    );
  }

  test('the names are listed whole on Connections and About shows the selected one', async () => {
    await nav(page, 'Connections');
    const names = await until(
      async () => {
        const shown = await page.$$eval('.device-entry-name', (all) => all.map((n) => n.textContent));
        return shown.length === 2 && shown;
      },
      15000,
      'both earbuds listed',
    );
    assert.deepEqual(names, [FIRST, SECOND]);
    assert.equal(Buffer.byteLength(FIRST), 248);
    assert.equal(Buffer.byteLength(SECOND), 248);
    await nav(page, 'About');
    const shown = await page.$eval('.row-value', (v) => [v.textContent, v.getAttribute('title')]);
    assert.deepEqual(shown, [FIRST, FIRST]);
  });

  test('About, Connections and the Dashboard fit the window at its usual and smallest sizes, light and dark', async () => {
    // Each width where the layout changes: the usual one, both sides of the narrow sidebar, the smallest.
    const sizes = [USUAL, {width: 600, height: 600}, {width: 599, height: 600}, SMALLEST];
    const faults = [];
    try {
      for (const dark of [false, true]) {
        await theme(dark);
        for (const size of sizes) {
          await resize(size);
          for (const label of ['About', 'Connections', 'Dashboard']) {
            await nav(page, label);
            await settled();
            for (const fault of await page.evaluate(layoutFaults)) faults.push(`${label}, ${dark ? 'dark' : 'light'}, ${fault}`);
            if (size === USUAL || size === SMALLEST) {
              const file = await app.screenshot(
                'main',
                `long-name-${label.toLowerCase()}-${size === USUAL ? 'usual' : 'smallest'}-${dark ? 'dark' : 'light'}`,
              );
              assert.ok(file, `a screenshot of ${label}`);
            }
          }
        }
      }
    } finally {
      await resize(USUAL).catch(() => undefined);
    }
    assert.deepEqual(faults, []);
  });

  test('a name cut short is selected whole', async () => {
    await resize(SMALLEST);
    try {
      await nav(page, 'About');
      await settled();
      const value = await page.$('.row-value.selectable');
      const cut = await value.evaluate((v) => v.scrollWidth > v.clientWidth);
      assert.ok(cut, 'the name is cut at the smallest size');
      const {x, y, height} = await value.boundingBox();
      const selected = () => page.evaluate(() => window.getSelection().toString());
      // One click, and three, which selects a paragraph: the name, and nothing of the rows below it.
      for (const count of [1, 3]) {
        await page.evaluate(() => window.getSelection().removeAllRanges());
        await page.mouse.click(x + 20, y + height / 2, {count});
        assert.equal(await selected(), FIRST, `after ${count} click(s)`);
      }
    } finally {
      await page.evaluate(() => window.getSelection().removeAllRanges());
      await resize(USUAL).catch(() => undefined);
    }
  });
});
