// The dashboard by keyboard alone: Tab order, Enter and Space, the focus never
// under the sticky bar, and the focus and scroll position kept across redraws.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, demoRecord, DEMO_INSTALLED, TOOLS, cardNodes, quickNodes } from './harness.mjs';

const openPage = sharedBrowser();

// Inventory is not installed here, so its stock chip leads to the store page.
const INSTALLED = DEMO_INSTALLED.filter((key) => key !== 'inventory');
const RECORD = demoRecord({ has_inventory: false, installed_count: INSTALLED.length });
const named = (nodes) => nodes.filter((node) => node.startsWith('button ')).map((node) => node.slice('button '.length));

const ORDER = [
  'Refresh', 'Print', ...named(quickNodes(INSTALLED)), 'This month', 'Previous period',
  '2 overdue invoices', '4 low / out of stock · 3 low · 1 out', '3 follow-ups due',
  ...named(cardNodes(INSTALLED)),
  'Get the bundle',
];

// The focused control's accessible name (its label, else its text) and where it is drawn.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    // A radio button is named and drawn by its label.
    const drawn = el.matches('input[type=radio]') ? el.labels[0] : el;
    const box = drawn.getBoundingClientRect();
    return {
      name: (el.getAttribute('aria-label') || drawn.textContent).replace(/^\+\s*/, '').trim(),
      key: el.dataset.focus ?? null,
      ring: el.matches(':focus-visible') && getComputedStyle(drawn).outlineStyle === 'solid',
      clearOfBar: el.closest('.topbar') !== null
        || box.top >= document.querySelector('.topbar').getBoundingClientRect().bottom,
      onScreen: box.bottom <= window.innerHeight,
    };
  });
}

// Starts again from the top of the page (a click on the bar's edge) and tabs to `name`.
async function tabTo(page, name) {
  await page.mouse.click(2, 2);
  for (let i = 0; i < ORDER.length; i += 1) {
    await page.keyboard.press('Tab');
    if ((await focused(page)).name === name) return;
  }
  throw new Error(`Tab never reached ${name}`);
}

test('Tab reaches every control in order, in view and with a visible ring; Shift-Tab goes back', async () => {
  const view = await openPage({ summary: RECORD, viewport: { width: 760, height: 520 } });
  try {
    const forward = [];
    for (let i = 0; i < ORDER.length; i += 1) {
      await view.page.keyboard.press('Tab');
      forward.push(await focused(view.page));
    }
    assert.deepEqual(forward.map((f) => f.name), ORDER);
    for (const f of forward) assert.deepEqual([f.name, f.ring, f.clearOfBar, f.onScreen], [f.name, true, true, true]);

    const backward = [];
    for (let i = 0; i < ORDER.length - 1; i += 1) {
      await view.page.keyboard.press('Shift+Tab');
      // Let the engine, then the page, finish scrolling the control into view.
      await view.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      backward.push(await focused(view.page));
    }
    assert.deepEqual(backward.map((f) => f.name), ORDER.slice(0, -1).reverse());
    for (const f of backward) assert.deepEqual([f.name, f.ring, f.clearOfBar], [f.name, true, true]);
  } finally {
    await view.close();
  }
});

test('Enter and Space act like a click', async (t) => {
  const cases = [
    ['Enter on the overdue chip starts Invoice', '2 overdue invoices', 'Enter', { command: 'open_tool', args: { tool: 'invoice' } }],
    ['Space on the follow-up chip starts CRM', '3 follow-ups due', ' ', { command: 'open_tool', args: { tool: 'crm' } }],
    ['a chip for a tool that is not installed opens its store page', '4 low / out of stock · 3 low · 1 out', 'Enter',
      { command: 'open_url', args: { url: 'https://store.tallowby.com/inventory/' } }],
    ['Space on Get it', 'Get it · $99, Expenses', ' ', { command: 'open_url', args: { url: 'https://store.tallowby.com/expenses/' } }],
    ['Enter on Open', 'Open Quotes', 'Enter', { command: 'open_tool', args: { tool: 'quotes' } }],
    ['Enter on a pill', 'New contact', 'Enter', { command: 'open_tool', args: { tool: 'crm' } }],
    ['Space on the bundle', 'Get the bundle', ' ', { command: 'open_url', args: { url: 'https://store.tallowby.com/bundle/' } }],
  ];
  const view = await openPage({ summary: RECORD });
  try {
    for (const [name, control, key, call] of cases) {
      await t.test(name, async () => {
        // Each press is a new one, long after any tool was last started.
        await view.page.evaluate(async () => (await import('./state.js')).state.startedAt.clear());
        await tabTo(view.page, control);
        const before = (await view.calls()).length;
        await view.page.keyboard.press(key === ' ' ? 'Space' : key);
        await view.page.waitForFunction((n) => window.__calls.length > n, before);
        const { command, args } = (await view.calls()).at(-1);
        assert.deepEqual({ command, args }, call);
      });
    }
  } finally {
    await view.close();
  }
});

test('a redraw gives the focus back to the same control and keeps the scroll position', async (t) => {
  const view = await openPage({ summary: RECORD, viewport: { width: 760, height: 520 } });
  const redraw = async (how) => {
    const loads = (await view.calls()).length;
    await view.page.evaluate(async (kind) => {
      // Something changed (the same answer again draws nothing): contacts counted anew.
      window.__fake.summary = { ...window.__fake.summary, contacts: window.__fake.summary.contacts + 1 };
      // A return to the window: it lost the focus, then got it back.
      if (kind === 'focus') {
        window.dispatchEvent(new Event('blur'));
        window.dispatchEvent(new Event('focus'));
      } else {
        (await import('./bridge.js')).load();
      }
    }, how);
    await view.page.waitForFunction((n) => window.__calls.length > n, loads);
    await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  };
  try {
    for (const [control, how] of [['Open CRM', 'focus'], ['3 follow-ups due', 'load'], ['New quote', 'focus'],
      ['Get it · $279, Inventory', 'load']]) {
      await t.test(`${control} after a ${how} reload`, async () => {
        await tabTo(view.page, control);
        await view.page.evaluate(() => window.scrollBy(0, 40));
        const before = await view.page.evaluate(() => {
          window.__old = document.activeElement;
          return window.scrollY;
        });
        await redraw(how);
        const after = await view.page.evaluate(() => ({
          replaced: document.activeElement !== window.__old && !window.__old.isConnected,
          scrollY: window.scrollY,
        }));
        assert.equal((await focused(view.page)).name, control);
        assert.deepEqual(after, { replaced: true, scrollY: before });
        // Tab goes on from there.
        await view.page.keyboard.press('Tab');
        assert.equal((await focused(view.page)).name, ORDER[ORDER.indexOf(control) + 1]);
      });
    }

    // What changes in the snapshot, the control focused before, the one focused after.
    const gone = [
      ['the last chip goes: the one before it', { followups_due: 0 }, '3 follow-ups due', '4 low / out of stock · 3 low · 1 out'],
      ['the first chip goes: the one now in its place', { overdue_count: 0 }, '2 overdue invoices',
        '4 low / out of stock · 3 low · 1 out'],
      ['a pill goes: the next pill', { has_quotes: false }, 'New quote', 'New contact'],
      ['Get becomes Open: the button in its place', { has_inventory: true }, 'Get it · $279, Inventory', 'Open Inventory'],
      ['every chip goes: the refresh button', { overdue_count: 0, low_count: 0, out_count: 0, followups_due: 0 },
        '2 overdue invoices', 'Refresh'],
      ['the bundle offer goes: the refresh button', { installed_count: TOOLS.length }, 'Get the bundle', 'Refresh'],
    ];
    for (const [name, change, control, next] of gone) {
      await t.test(`a control that is gone: ${name}`, async () => {
        await view.page.evaluate((r) => { window.__fake.summary = r; }, RECORD);
        await redraw('load');
        await tabTo(view.page, control);
        await view.page.evaluate((c) => { window.__fake.summary = { ...window.__fake.summary, ...c }; }, change);
        await redraw('focus');
        const now = await focused(view.page);
        assert.deepEqual([now.name, now.ring], [next, true]);
        assert.equal(await view.page.evaluate(() => document.activeElement === document.body), false);
      });
    }
    assert.deepEqual(view.pageErrors, []);
  } finally {
    await view.close();
  }
});
