// Keeping the figures fresh: a reload when the native side reports a change, on
// each activation of the window (once, though the engine sends two focus events)
// and on Refresh; the busy refresh button that queues nothing; "Updated HH:MM".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, PAUSED_START, pausedOpener, dashboardLoads } from './harness.mjs';

const openPage = sharedBrowser();
const START = PAUSED_START;
const openPaused = pausedOpener(openPage);
const loads = dashboardLoads;

// Runs `act` in the page and waits until every load it started has drawn.
async function after(view, act) {
  await view.page.evaluate(act);
  await view.page.evaluate(async () => {
    const { state } = await import('./state.js');
    while (state.inFlight) await state.inFlight;
  });
}

const blur = () => window.dispatchEvent(new Event('blur'));
const focus = () => window.dispatchEvent(new Event('focus'));

test('what reloads the dashboard, and how often', async (t) => {
  const cases = [
    ['a change reported by the native side', () => window.dispatchEvent(new Event('tallowby:changed')), 1],
    ['a return to the window with the two focus events WebKitGTK sends', () => {
      window.dispatchEvent(new Event('blur'));
      window.dispatchEvent(new Event('focus'));
      window.dispatchEvent(new Event('focus'));
    }, 1],
    ['a focus with no blur since the last activation', focus, 0],
    ['a press of Refresh', () => document.getElementById('refresh').click(), 1],
    ['a blur alone', blur, 0],
  ];
  const view = await openPaused();
  try {
    // The first load stands for the window's first activation: a focus right after it adds nothing.
    await after(view, focus);
    assert.equal(await loads(view), 1);
    for (const [name, act, expected] of cases) {
      await t.test(name, async () => {
        await after(view, blur);
        await view.page.evaluate(() => { window.__fake.summary = { ...window.__fake.summary, contacts: 0 }; });
        await after(view, focus);
        const before = await loads(view);
        await after(view, act);
        assert.equal(await loads(view), before + expected);
      });
    }
    await t.test('a second focus event long after the first counts, in case the engine sent no blur', async () => {
      const before = await loads(view);
      await view.page.clock.runFor(1000);
      await after(view, focus);
      assert.equal(await loads(view), before + 1);
    });
  } finally {
    await view.close();
  }
});

test('a change shows without a focus: the new figure is drawn', async () => {
  const view = await openPage({ summary: fullRecord() });
  try {
    await view.page.evaluate(() => {
      window.__fake.summary = { ...window.__fake.summary, contacts: 129 };
      window.dispatchEvent(new Event('tallowby:changed'));
    });
    await view.page.waitForFunction(() =>
      document.querySelector('.tools > .tcard:nth-child(4) .tcard__stat').textContent === '129 contacts');
  } finally {
    await view.close();
  }
});

test('while a load runs the button is busy and nothing queues, but a change earns one more load', async (t) => {
  const cases = [
    // [what happens while the load runs, loads that follow it]
    ['presses and returns to the window', () => {
      for (let i = 0; i < 3; i += 1) document.getElementById('refresh').click();
      window.dispatchEvent(new Event('blur'));
      window.dispatchEvent(new Event('focus'));
    }, 0],
    ['three changes', () => {
      for (let i = 0; i < 3; i += 1) window.dispatchEvent(new Event('tallowby:changed'));
    }, 1],
  ];
  const view = await openPage({ summary: fullRecord() });
  const busy = () => view.page.$eval('#refresh', (el) => ({
    aria: el.getAttribute('aria-busy'),
    turning: getComputedStyle(el.querySelector('.icon-btn__glyph')).animationName,
  }));
  try {
    assert.deepEqual(await busy(), { aria: null, turning: 'none' });
    for (const [name, during, more] of cases) {
      await t.test(name, async () => {
        await view.page.evaluate(() => {
          window.__fake.holdSummaries = true;
          window.__fake.held.length = 0;
        });
        await view.page.click('#refresh');
        assert.deepEqual(await busy(), { aria: 'true', turning: 'spin' });
        await view.page.evaluate(during);
        assert.equal(await view.page.evaluate(() => window.__fake.held.length), 1);

        await view.page.evaluate(() => window.__fake.held[0]({ business_name: 'First' }));
        await view.page.waitForFunction((n) => window.__fake.held.length === n, 1 + more);
        if (more) {
          // The follow-up load is busy in its turn, and then done.
          assert.equal((await busy()).aria, 'true');
          await view.page.evaluate(() => window.__fake.held[1]({ business_name: 'Second' }));
        }
        await view.page.waitForFunction(() => !document.getElementById('refresh').hasAttribute('aria-busy'));
        await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
        assert.equal(await view.page.evaluate(() => window.__fake.held.length), 1 + more);
        assert.equal(await view.page.$eval('.greet h1', (el) => el.textContent.split(', ')[1]),
          more ? 'Second' : 'First');
        assert.deepEqual(await busy(), { aria: null, turning: 'none' });
      });
    }
  } finally {
    await view.close();
  }
});

test('with motion turned off the busy button still shows, without turning', async () => {
  const view = await openPage({ summary: fullRecord(), holdSummaries: true });
  try {
    await view.page.emulateMedia({ reducedMotion: 'reduce' });
    const look = await view.page.$eval('#refresh', (el) => ({
      aria: el.getAttribute('aria-busy'),
      turning: getComputedStyle(el.querySelector('.icon-btn__glyph')).animationName,
      ring: getComputedStyle(el).boxShadow,
    }));
    assert.deepEqual(look, { aria: 'true', turning: 'none', ring: 'rgb(23, 104, 255) 0px 0px 0px 2px inset' });
  } finally {
    await view.close();
  }
});

test('"Updated" and the time of the last load, in the user\'s own short time format', async (t) => {
  const cases = [
    ['en-US', 'America/New_York', 'Updated 9:05 AM', 'Updated 9:47 AM'],
    ['de-DE', 'Europe/Berlin', 'Updated 15:05', 'Updated 15:47'],
    ['en-GB', 'Asia/Kolkata', 'Updated 19:35', 'Updated 20:17'],
  ];
  for (const [locale, timezoneId, first, later] of cases) {
    await t.test(locale, async () => {
      const view = await openPaused({ locale, timezoneId });
      try {
        const stamp = () => view.page.$eval('#updated', (el) => el.textContent);
        assert.equal(await stamp(), first);
        await view.page.clock.runFor(42 * 60 * 1000);
        await after(view, () => window.dispatchEvent(new Event('tallowby:changed')));
        assert.equal(await stamp(), later);
        // The refresh button's description is that time.
        const tree = await view.page.locator('#refresh').evaluate((el) =>
          document.getElementById(el.getAttribute('aria-describedby')).textContent);
        assert.equal(tree, later);
      } finally {
        await view.close();
      }
    });
  }
});
