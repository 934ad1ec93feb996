// The page says what to do: a next step when installed tools have nothing yet, the
// file and the owner's next step for a database it could not read, the tools whose
// updates come more slowly; and large amounts that stay whole at every width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, fullExtra, sixMonths, ALL_KEYS, TOOLS, activeWords } from './harness.mjs';

const openPage = sharedBrowser();

async function show(view, summary, extra = {}, unread = []) {
  await view.page.evaluate(async (answer) => {
    Object.assign(window.__fake, answer);
    await (await import('./bridge.js')).load();
  }, { summary, extra, unread });
}

const status = (view) => view.page.$eval('.greet .status', (el) => el.textContent);

test('installed tools with nothing tracked yet: the status line says what to do next', async (t) => {
  const ALL = ALL_KEYS;
  const cases = [
    ['Invoice installed, no database yet', { has_invoice: true, installed_count: 1 }, ALL,
      'Nothing tracked yet in Invoice — start with “New invoice” below.'],
    ['Invoice and CRM installed, no database yet', { has_invoice: true, has_crm: true, installed_count: 2 }, ALL,
      'Nothing tracked yet in Invoice and CRM — start with “New invoice” or “New contact” below.'],
    ['Quotes has none while the others have data', { ...fullRecord(), overdue_count: 0, followups_due: 0,
      low_count: 0, out_count: 0 }, ['quotes'], 'Nothing tracked yet in Quotes — start with “New quote” below.'],
    ['everything tracked and nothing due', { ...fullRecord(), overdue_count: 0, followups_due: 0, low_count: 0,
      out_count: 0 }, [], 'You\'re all caught up — nice work.'],
    // Something needs attention: that comes first.
    ['something due beside an unused tool', fullRecord({ followups_due: 0, low_count: 0, out_count: 0 }), ['quotes'],
      '2 overdue invoices'],
  ];
  const view = await openPage({ summary: {} });
  try {
    for (const [name, summary, absent, expected] of cases) {
      await t.test(name, async () => {
        await show(view, summary, { absent });
        assert.equal(await status(view), expected);
      });
    }
  } finally {
    await view.close();
  }
});

test('with no tool active the bar is empty and the greeting has no stand-in name', async () => {
  const view = await openPage({ summary: {}, extra: { absent: ALL_KEYS } });
  try {
    const shown = await view.page.evaluate(() => ({
      heading: document.querySelector('.greet h1').textContent,
      fill: document.querySelector('.os__fill').getBoundingClientRect().width,
      count: document.querySelector('.os__c').textContent,
    }));
    assert.match(shown.heading, /^Good (morning|afternoon|evening)$/);
    assert.deepEqual([shown.fill, shown.count], [0, activeWords(0)]);
  } finally {
    await view.close();
  }
});

test('a database that could not be read: its file, in full, the next step, and that it is never changed',
  async (t) => {
    const file = '/home/maple-and-finch-bakery-owner/.local/share/com.tallowby.invoice/'
      + 'a-very-long-folder-name-that-goes-on-and-on-without-a-single-space/invoices.db';
    const view = await openPage({ summary: fullRecord() });
    try {
      for (const width of [760, 1120]) {
        await t.test(`at ${width} px`, async () => {
          await view.page.setViewportSize({ width, height: 768 });
          await show(view, fullRecord(), {}, [{ tool: 'invoice', reason: 'the database file is damaged',
            fields: ['outstanding'], file }]);
          const shown = await view.page.evaluate(() => {
            const notice = document.getElementById('notice');
            const path = notice.querySelector('.notice__file');
            const box = notice.getBoundingClientRect();
            const pathBox = path.getBoundingClientRect();
            return {
              text: notice.textContent,
              path: path.textContent,
              inside: pathBox.left >= box.left && pathBox.right <= box.right,
              sideways: document.documentElement.scrollWidth > window.innerWidth,
              selectable: getComputedStyle(path).userSelect,
            };
          });
          assert.equal(shown.text, 'Invoice data couldn\'t be read: the database file is damaged. The file: '
            + `${file}. Open Invoice to check its data; if it can't read it either, restore the file from a backup. `
            + 'Tallowby only reads this file and never changes it.');
          assert.deepEqual([shown.path, shown.inside, shown.sideways, shown.selectable], [file, true, false, 'text']);
        });
      }
    } finally {
      await view.close();
    }
  });

test('tools whose updates come by a periodic check are named quietly', async () => {
  const view = await openPage({ summary: fullRecord() });
  try {
    const line = () => view.page.evaluate(() => document.querySelector('.watching')?.textContent ?? null);
    assert.equal(await line(), null);
    const send = (detail) => view.page.evaluate((d) =>
      window.dispatchEvent(new CustomEvent('tallowby:watching', { detail: d })), detail);
    await send({ slower: ['invoice', 'crm'] });
    assert.equal(await line(), 'Changes made in Invoice and CRM may take a few seconds to show here.');
    // It stays through a reload, and goes when every tool is watched again.
    await view.page.evaluate(async () => (await import('./bridge.js')).load());
    assert.equal(await line(), 'Changes made in Invoice and CRM may take a few seconds to show here.');
    await send({ slower: [] });
    assert.equal(await line(), null);
    // Where looking every few seconds is the system's usual way (Windows), every tool
    // is looked at so: nothing is slower than usual, and the note says nothing.
    await send({ slower: ['invoice', 'quotes', 'inventory', 'crm', 'expenses'], usual: 'look' });
    assert.equal(await line(), null);
    // Something the page cannot use changes nothing and breaks nothing.
    await send(null);
    await send({ slower: ['<b>x</b>', 3] });
    assert.equal(await line(), null);
    // Not a live region, not an alert: it is there to read, not to interrupt.
    await send({ slower: ['expenses'] });
    const look = await view.page.$eval('.watching', (el) => ({
      live: el.closest('[aria-live]') === null, colour: getComputedStyle(el).color,
    }));
    assert.deepEqual(look, { live: true, colour: 'rgb(95, 102, 118)' });
    assert.deepEqual(view.pageErrors, []);
  } finally {
    await view.close();
  }
});

test('the detail of watching that came before the first load is used once it draws', async () => {
  const view = await openPage({ summary: fullRecord(), holdSummaries: true });
  try {
    await view.page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('tallowby:watching', { detail: { slower: ['quotes'] } })));
    await view.page.evaluate(() => window.__fake.held[0](window.__fake.summary));
    await view.page.waitForSelector('.watching');
    assert.equal(await view.page.$eval('.watching', (el) => el.textContent),
      'Changes made in Quotes may take a few seconds to show here.');
  } finally {
    await view.close();
  }
});

// 10^12 amounts (and a loss of that size) on every money figure: each one whole, on
// one line, at every width from the smallest window up.
test('amounts of 10^12 stay whole at 760, 1120 and 1600 px', async (t) => {
  const big = 1e12 + 0.15;
  const summary = fullRecord({ profit_month: -big, paid_month: big, expenses_month: 2 * big, outstanding: big,
    stock_value: big });
  const extra = fullExtra({
    months: sixMonths(Array.from({ length: 6 }, () => [big, big])),
    overdue_total: big, due_soon_total: big,
    last_month_to_date: { month: '2026-11', through: '2026-11-15', money_in: 0, spent: 0 },
  });
  const view = await openPage({ summary });
  try {
    for (const width of [760, 1120, 1600]) {
      await t.test(`${width} px`, async () => {
        await view.page.setViewportSize({ width, height: 768 });
        await show(view, summary, extra);
        const amounts = await view.page.evaluate(() => [...document.querySelectorAll('#content .money')]
          .filter((el) => !el.closest('.sr-only')).map((el) => {
            const lines = new Set([...el.getClientRects()].map((r) => Math.round(r.top)));
            const box = el.getBoundingClientRect();
            const holder = el.parentElement.getBoundingClientRect();
            return { text: el.textContent, lines: lines.size, inside: box.left >= holder.left - 0.5
              && box.right <= holder.right + 0.5, size: parseFloat(getComputedStyle(el).fontSize),
            figure: !!el.closest('.tile__n') };
          }));
        // Tiles (4), the cards that show money, the overdue chip, due soon, the
        // comparisons' "more than Nov 1–15" (3).
        assert.equal(amounts.length, 9 + TOOLS.filter((tool) => tool.stat.money).length);
        for (const amount of amounts) {
          assert.deepEqual([amount.text, amount.lines, amount.inside],
            [amount.text, 1, true], JSON.stringify(amount));
          // The tiles' figures shrink to fit, but not far.
          if (amount.figure) assert.ok(amount.size >= 14, JSON.stringify(amount));
          // No smaller than the labels they stand in.
          assert.ok(amount.size >= 11, JSON.stringify(amount));
        }
        assert.equal(amounts[0].text, '-$1,000,000,000,000.15');
        const sideways = await view.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
        assert.equal(sideways, false);
      });
    }
  } finally {
    await view.close();
  }
});
