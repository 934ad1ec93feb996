// The page's actions: starting tools from its three click routes, opening
// store pages, and the toast's timing under a fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, TOOLS } from './harness.mjs';

const START = Date.UTC(2026, 2, 10, 14, 0);

const openPage = sharedBrowser();

// A dashboard whose timers only move when the test moves them. The clock is
// paused before the page loads so a slow load can't overtake it.
function openPaused(summary) {
  return openPage({
    summary,
    clock: async (clock) => {
      await clock.install({ time: START });
      await clock.pauseAt(START + 1000);
    },
  });
}

function toastState(page) {
  return page.$eval('#toast', (el) => ({ text: el.textContent, shown: el.classList.contains('show') }));
}

// The error alert: its message (without its close button) and whether it is shown.
function alertState(page) {
  return page.$eval('#alert', (el) => ({ text: el.querySelector('p')?.textContent ?? '', shown: el.classList.contains('show') }));
}

async function lastCall(view) {
  return (await view.calls()).at(-1);
}

test('every click route starts its tool and says so', async (t) => {
  const view = await openPaused(fullRecord());
  try {
    // The toast names the tool as its card does, not by its key.
    const routes = [
      ['quick-create pill', '.quick > .qpill:nth-child(4)', 'crm', 'CRM'],
      ['Open button', '.tools > .tcard:nth-child(2) .btn-open', 'quotes', 'Quotes'],
      ['overdue chip', '.attn > .achip--alert', 'invoice', 'Invoice'],
      ['stock chip', '.attn > .achip--warn:nth-child(2)', 'inventory', 'Inventory'],
      ['follow-up chip', '.attn > .achip--warn:nth-child(3)', 'crm', 'CRM'],
      ['Expenses pill', '.quick > .qpill:nth-child(5)', 'expenses', 'Expenses'],
    ];
    for (const [name, selector, key, shown] of routes) {
      await t.test(name, async () => {
        await view.page.click(selector);
        await view.page.waitForFunction((k) => document.getElementById('toast').textContent === `Opening ${k}…`, shown);
        assert.deepEqual(await lastCall(view), { command: 'open_tool', args: { tool: key }, argCount: 2 });
        assert.deepEqual(await toastState(view.page), { text: `Opening ${shown}…`, shown: true });
        await view.page.clock.runFor(2200);
      });
    }
  } finally {
    await view.close();
  }
});

test('a tool that fails to start says why, in words a person reads', async (t) => {
  const view = await openPaused(fullRecord());
  try {
    const cases = [
      ['not_installed', 'Couldn\'t open CRM: it isn\'t installed'],
      ['unknown tool', 'Couldn\'t open CRM: Tallowby can\'t find where your tools are kept'],
      ['Permission denied (os error 13)', 'Couldn\'t open CRM: permission denied'],
      ['Exec format error (os error 8)', 'Couldn\'t open CRM: exec format error'],
      // Windows' system texts end in a full stop and a line break.
      ['Access is denied.\r\n (os error 5)', 'Couldn\'t open CRM: access is denied'],
      ['GTK could not start it', 'Couldn\'t open CRM: GTK could not start it'],
      ['', 'Couldn\'t open CRM: it didn\'t start'],
      [42, 'Couldn\'t open CRM: it didn\'t start'],
    ];
    for (const [reason, toast] of cases) {
      await t.test(JSON.stringify(reason), async () => {
        await view.page.evaluate((r) => { window.__fake.openToolError = r; }, reason);
        await view.page.click('.tools > .tcard:nth-child(4) .btn-open');
        await view.page.waitForFunction((t) => document.querySelector('#alert p')?.textContent === t, toast);
        assert.deepEqual(await alertState(view.page), { text: toast, shown: true });
        assert.deepEqual(await toastState(view.page), { text: '', shown: false });
        // It stays: the next press (the next case) takes it away.
        await view.page.clock.runFor(10000);
        assert.deepEqual(await alertState(view.page), { text: toast, shown: true });
      });
    }
  } finally {
    await view.close();
  }
});

test('store buttons open the tool and bundle pages and say so when one fails', async () => {
  const view = await openPaused({});
  try {
    const buttons = await view.page.$$('.tcard .btn-get');
    for (const button of buttons) await button.click();
    await view.page.click('.os__sell .btn-bundle');
    const urls = (await view.calls()).filter((c) => c.command === 'open_url').map((c) => c.args);
    assert.deepEqual(urls, [...TOOLS.map((tool) => ({ url: `https://store.tallowby.com/${tool.key}/` })),
      { url: 'https://store.tallowby.com/bundle/' }]);

    assert.deepEqual(await toastState(view.page), { text: '', shown: false }, 'an opened page needs no toast');

    for (const selector of ['.os__sell .btn-bundle', '.tcard .btn-get']) {
      await view.page.evaluate(() => { window.__fake.openUrlError = 'Failed to execute child process (os error 2)'; });
      await view.page.click(selector);
      await view.page.waitForFunction(() => document.querySelector('#alert p') !== null);
      assert.deepEqual(await alertState(view.page), { text: 'Could not open the store page', shown: true });
      await view.page.click('#alert .toast__close');
      assert.deepEqual(await alertState(view.page), { text: '', shown: false });
    }
    assert.deepEqual(view.pageErrors, []);
  } finally {
    await view.close();
  }
});

test('each toast hides 2200 ms after its own call; a newer one replaces the text only', async () => {
  const view = await openPaused(fullRecord({ has_crm: true }));
  try {
    await view.page.click('.quick > .qpill:nth-child(4)');
    await view.page.waitForFunction(() => document.getElementById('toast').textContent === 'Opening CRM…');
    await view.page.clock.runFor(1000);

    await view.page.click('.quick > .qpill:nth-child(2)');
    await view.page.waitForFunction(() => document.getElementById('toast').textContent === 'Opening Quotes…');
    await view.page.clock.runFor(1199);
    assert.equal((await toastState(view.page)).shown, true, 'still shown 1 ms before the first hide');
    await view.page.clock.runFor(1);
    assert.equal((await toastState(view.page)).shown, false, 'hidden by the first call\'s timer');
    await view.page.clock.runFor(1500);
    assert.equal((await toastState(view.page)).shown, false, 'the second timer does not show it again');
  } finally {
    await view.close();
  }
});

test('an error is an alert that stays until closed or until the next action', async () => {
  const view = await openPaused(fullRecord());
  try {
    assert.equal(await view.page.$eval('#alert', (el) => el.getAttribute('role')), 'alert');
    await view.page.evaluate(() => { window.__fake.openToolError = 'Permission denied (os error 13)'; });
    await view.page.click('.tools > .tcard:nth-child(4) .btn-open');
    await view.page.waitForFunction(() => document.querySelector('#alert p') !== null);
    await view.page.clock.runFor(60000);
    assert.deepEqual(await alertState(view.page), { text: 'Couldn\'t open CRM: permission denied', shown: true });
    const tree = await view.page.locator('#alert').ariaSnapshot();
    assert.equal(tree, '- alert:\n  - paragraph: "Couldn\'t open CRM: permission denied"\n  - button "Close"');
    // Closed by keyboard: the focus goes on to the refresh button, not to nowhere.
    await view.page.focus('#alert .toast__close');
    await view.page.keyboard.press('Enter');
    assert.deepEqual(await alertState(view.page), { text: '', shown: false });
    assert.equal(await view.page.evaluate(() => document.activeElement.id), 'refresh');

    // The next action takes it away too.
    await view.page.click('.tools > .tcard:nth-child(4) .btn-open');
    await view.page.waitForFunction(() => document.querySelector('#alert p') !== null);
    await view.page.evaluate(() => { window.__fake.openToolError = undefined; });
    await view.page.click('#refresh');
    assert.deepEqual(await alertState(view.page), { text: '', shown: false });
  } finally {
    await view.close();
  }
});

test('a second press while a tool starts does not start it again, and says it is starting', async () => {
  const view = await openPaused(fullRecord());
  try {
    const starts = async () => (await view.calls()).filter((c) => c.command === 'open_tool').length;
    await view.page.click('.quick > .qpill:nth-child(1)');
    await view.page.waitForFunction(() => document.getElementById('toast').textContent === 'Opening Invoice…');
    await view.page.clock.runFor(1000);
    await view.page.click('.tools > .tcard:nth-child(1) .btn-open');
    assert.equal(await starts(), 1);
    assert.deepEqual(await toastState(view.page), { text: 'Invoice is starting…', shown: true });
    // Another tool starts at once; the same one again once it has had its time.
    await view.page.click('.quick > .qpill:nth-child(2)');
    assert.equal(await starts(), 2);
    await view.page.clock.runFor(4000);
    await view.page.click('.quick > .qpill:nth-child(1)');
    assert.equal(await starts(), 3);
  } finally {
    await view.close();
  }
});

test('nothing reloads on its own: no timer asks for a snapshot', async () => {
  const view = await openPaused(fullRecord());
  try {
    const loads = async () => (await view.calls()).filter((c) => c.command === 'get_dashboard').length;
    const before = await loads();
    await view.page.clock.runFor(30 * 60 * 1000);
    assert.equal(await loads(), before);
  } finally {
    await view.close();
  }
});
