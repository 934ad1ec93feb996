// The page's own keys: F5 and Ctrl+R refresh as the refresh button does, Ctrl+P
// prints, each kept from the engine; every other key is left alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, dashboardLoads } from './harness.mjs';

const openPage = sharedBrowser();

// Counts window.print() calls instead of opening a dialog.
function countPrints() {
  window.__printed = 0;
  window.print = () => { window.__printed += 1; };
}

// Every load started so far has drawn.
function settled() {
  return import('./state.js').then(async ({ state }) => {
    while (state.inFlight) await state.inFlight;
  });
}

test('which keys refresh or print, and which the page leaves alone', async (t) => {
  const cases = [
    // [name, the keydown, loads, prints]
    ['F5', { key: 'F5', code: 'F5' }, 1, 0],
    ['Ctrl+R', { key: 'r', code: 'KeyR', ctrlKey: true }, 1, 0],
    ['Ctrl+R with Caps Lock', { key: 'R', code: 'KeyR', ctrlKey: true }, 1, 0],
    ['Ctrl+R on a Cyrillic layout', { key: 'к', code: 'KeyR', ctrlKey: true }, 1, 0],
    ['Ctrl+P', { key: 'p', code: 'KeyP', ctrlKey: true }, 0, 1],
    ['F5 held down, repeating', { key: 'F5', code: 'F5', repeat: true }, 0, 0],
    ['Ctrl+Shift+R', { key: 'R', code: 'KeyR', ctrlKey: true, shiftKey: true }, 0, 0],
    ['Alt+F5', { key: 'F5', code: 'F5', altKey: true }, 0, 0],
    ['Ctrl+F5', { key: 'F5', code: 'F5', ctrlKey: true }, 0, 0],
    ['R alone', { key: 'r', code: 'KeyR' }, 0, 0],
    ['Ctrl+W, the window\'s', { key: 'w', code: 'KeyW', ctrlKey: true }, 0, 0],
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    await view.page.evaluate(countPrints);
    for (const [name, init, loads, prints] of cases) {
      await t.test(name, async () => {
        const before = await dashboardLoads(view);
        const prevented = await view.page.evaluate((keydown) => {
          const event = new KeyboardEvent('keydown', { ...keydown, bubbles: true, cancelable: true });
          document.body.dispatchEvent(event);
          return event.defaultPrevented;
        }, init);
        await view.page.evaluate(settled);
        assert.equal(await dashboardLoads(view) - before, loads);
        assert.equal(await view.page.evaluate(() => window.__printed), prints);
        await view.page.evaluate(() => { window.__printed = 0; });
        // The engine's default is kept from every key the page takes, repeats too.
        assert.equal(prevented, loads + prints > 0 || init.repeat === true);
      });
    }
    await t.test('a key a control has already used stays that control\'s', async () => {
      const before = await dashboardLoads(view);
      await view.page.evaluate(() => {
        document.body.addEventListener('keydown', (event) => event.preventDefault(), { once: true });
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true }));
      });
      await view.page.evaluate(settled);
      assert.equal(await dashboardLoads(view), before);
    });
  } finally {
    await view.close();
  }
});

test('pressed keys queue as the button does: one read at a time, an error goes', async () => {
  const view = await openPage({ summary: fullRecord(), openToolError: 'not_installed' });
  try {
    await view.page.evaluate(countPrints);
    // An error on screen, as after a tool that would not start.
    await view.page.getByRole('button', { name: /^Open / }).first().click();
    await view.page.waitForFunction(() => document.querySelector('#alert p') !== null);
    await view.page.evaluate(() => {
      window.__fake.holdSummaries = true;
      window.__fake.held.length = 0;
    });
    await view.page.keyboard.press('F5');
    assert.equal(await view.page.evaluate(() => document.querySelector('#alert p')), null);
    await view.page.keyboard.press('Control+r');
    await view.page.keyboard.press('F5');
    await view.page.click('#refresh');
    assert.equal(await view.page.evaluate(() => window.__fake.held.length), 1);
    await view.page.evaluate(() => window.__fake.held[0]({ business_name: 'Pressed' }));
    await view.page.waitForFunction(() => !document.getElementById('refresh').hasAttribute('aria-busy'));
    assert.equal(await view.page.evaluate(() => window.__fake.held.length), 1);
    assert.match(await view.page.getByRole('heading', { level: 1 }).textContent(), /, Pressed$/);

    await view.page.keyboard.press('Control+p');
    assert.equal(await view.page.evaluate(() => window.__printed), 1);
  } finally {
    await view.close();
  }
});

test('outside the hub\'s window the keys do nothing', async () => {
  const view = await openPage({ bridge: 'none' });
  try {
    await view.page.waitForFunction(() => document.body.textContent.includes('must run inside'));
    await view.page.evaluate(countPrints);
    const prevented = await view.page.evaluate(() => ['F5', 'p'].map((key) => {
      const event = new KeyboardEvent('keydown', { key, ctrlKey: key === 'p', bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    }));
    assert.deepEqual(prevented, [false, false]);
    assert.equal(await view.page.evaluate(() => window.__printed), 0);
  } finally {
    await view.close();
  }
});
