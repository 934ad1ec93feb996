// The day turns while the window stays open and nothing else happens: the page
// loads the new day's figures by itself, within a minute, and reads nothing in
// between; the greeting follows the hour; "Updated" gives a date once it is not today.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord } from './harness.mjs';

const openPage = sharedBrowser();
const ZONE = 'America/New_York';
// Local wall-clock time in New York (UTC-5 in winter) as a UTC timestamp.
const nyTime = (date, time) => Date.parse(`${date}T${time}-05:00`);

async function loads(view) {
  return (await view.calls()).filter((c) => c.command === 'get_dashboard').length;
}

// The page's clock starts at `start`; it only moves when the test moves it.
function openAt(start, options = {}) {
  return openPage({
    summary: fullRecord({ business_name: 'Ada' }),
    timezoneId: ZONE,
    ...options,
    clock: async (clock) => {
      await clock.install({ time: start });
      await clock.pauseAt(start + 1000);
    },
  });
}

// Lets the page's timers run for `ms`, and any load they start finish.
async function runFor(view, ms) {
  await view.page.clock.runFor(ms);
  await view.page.evaluate(async () => {
    const { state } = await import('./state.js');
    while (state.inFlight) await state.inFlight;
  });
}

// What the window shows for the day: no focus, click or change event is sent.
function shown(view) {
  return view.page.evaluate(() => ({
    heading: document.querySelector('.greet h1').textContent,
    stamp: document.getElementById('updated').textContent,
    contacts: document.querySelector('.tools > .tcard:nth-child(4) .tcard__stat').textContent,
  }));
}

test('across midnight, a new month and a new year: one load, within a minute, none before', async (t) => {
  const cases = [
    ['midnight into a new month', '2026-11-30', '2026-12-01'],
    ['a new year', '2026-12-31', '2027-01-01'],
    ['an ordinary night', '2026-12-14', '2026-12-15'],
  ];
  for (const [name, day, next] of cases) {
    await t.test(name, async () => {
      // 23:58:50, as a person might leave the window before going home.
      const view = await openAt(nyTime(day, '23:58:50'));
      try {
        assert.equal(await loads(view), 1);
        assert.deepEqual(await shown(view), { heading: 'Good evening, Ada', stamp: 'Updated 11:58 PM', contacts: '128 contacts' });
        // Until midnight only the clock is looked at.
        await runFor(view, 69 * 1000);
        assert.equal(await loads(view), 1, 'no database read before the date changes');
        await view.page.evaluate(() => {
          window.__fake.summary = { ...window.__fake.summary, contacts: 129 };
        });
        // Midnight (00:00:00) and up to a minute after it.
        await runFor(view, 1000 + 60 * 1000);
        assert.equal(await loads(view), 2, `one load after midnight of ${next}`);
        const after = await shown(view);
        assert.equal(after.heading, 'Good morning, Ada');
        assert.equal(after.contacts, '129 contacts');
        assert.match(after.stamp, /^Updated 12:0[01] AM$/);
        // And nothing more while the day stays the same.
        await runFor(view, 10 * 60 * 1000);
        assert.equal(await loads(view), 2);
      } finally {
        await view.close();
      }
    });
  }
});

test('waking from sleep on another day loads the new day at once', async () => {
  const view = await openAt(nyTime('2026-12-14', '18:30:00'));
  try {
    // The lid closes at 18:30 and opens at 08:10 the next day: the timers missed it all.
    await view.page.clock.fastForward(nyTime('2026-12-15', '08:10:00') - nyTime('2026-12-14', '18:30:01'));
    await runFor(view, 16 * 1000);
    assert.equal(await loads(view), 2);
    assert.equal((await shown(view)).heading, 'Good morning, Ada');
  } finally {
    await view.close();
  }
});

test('a changed time zone that changes the date loads the new day', async () => {
  // 20:00 in New York on 14 December is already 15 December in Tokyo.
  const start = nyTime('2026-12-14', '20:00:00');
  const view = await openPage({
    summary: fullRecord({ business_name: 'Ada' }),
    timezoneId: null,
    clock: async (clock) => {
      await clock.install({ time: start });
      await clock.pauseAt(start + 1000);
    },
  });
  try {
    // The system's zone, as the page sees it, and then a change of it under the running page.
    const session = await view.page.context().newCDPSession(view.page);
    await session.send('Emulation.setTimezoneOverride', { timezoneId: ZONE });
    await runFor(view, 30 * 1000);
    const before = await loads(view);
    await session.send('Emulation.setTimezoneOverride', { timezoneId: 'Asia/Tokyo' });
    await runFor(view, 60 * 1000);
    assert.equal(await loads(view), before + 1);
    assert.equal((await shown(view)).heading, 'Good morning, Ada');
  } finally {
    await view.close();
  }
});

test('the greeting follows the hour without a load', async () => {
  const view = await openAt(nyTime('2026-12-15', '11:59:30'));
  try {
    assert.equal((await shown(view)).heading, 'Good morning, Ada');
    await runFor(view, 60 * 1000);
    assert.equal((await shown(view)).heading, 'Good afternoon, Ada');
    await runFor(view, 6 * 60 * 60 * 1000);
    assert.equal((await shown(view)).heading, 'Good evening, Ada');
    assert.equal(await loads(view), 1);
  } finally {
    await view.close();
  }
});

test('"Updated" gives the date when the last load was not today', async () => {
  const view = await openAt(nyTime('2026-12-14', '23:59:30'));
  try {
    assert.equal((await shown(view)).stamp, 'Updated 11:59 PM');
    // The new day's load is slow to answer: until it does, the last load was yesterday's.
    await view.page.evaluate(() => { window.__fake.holdSummaries = true; });
    await view.page.clock.runFor(60 * 1000);
    assert.equal(await loads(view), 2);
    assert.equal((await shown(view)).stamp, 'Updated Dec 14, 2026, 11:59 PM');
    await view.page.evaluate(() => window.__fake.held[0]({ ...window.__fake.summary }));
    await view.page.waitForFunction(() => document.getElementById('updated').textContent === 'Updated 12:00 AM');
  } finally {
    await view.close();
  }
});
