// The month in context: each money figure against last month, the six-month
// chart, how much is overdue and for how long, and what falls due this week,
// each at the minimum and the default window width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, fullExtra, sixMonths } from './harness.mjs';

const openPage = sharedBrowser();
const WIDTHS = [760, 1120];

async function show(view, summary, extra, unread = []) {
  await view.page.evaluate(async (answer) => {
    Object.assign(window.__fake, answer);
    await load();
  }, { summary, extra, unread });
}

// Last month [money in, spent] against this month's summary figures.
function monthPair(last, now, lastMonth = '2026-11') {
  const [year, month] = lastMonth.split('-').map(Number);
  const current = new Date(Date.UTC(year, month, 1)).toISOString().slice(0, 7);
  return sixMonths([[1, 1], [1, 1], [1, 1], [1, 1], last, now], current);
}

// Each comparison as the eye reads it: the drawn arrow (written here as ▲, ▼ or
// "= "), then its text.
function comparisons(page) {
  return page.$$eval('.pulse > .tile', (tiles) => tiles.slice(0, 3).map((tile) => {
    const cmp = tile.querySelector('.tile__cmp');
    if (!cmp) return null;
    const arrow = cmp.querySelector('.tile__arrow');
    const glyph = { up: '▲', down: '▼', same: '= ' }[arrow?.classList[1].replace('tile__arrow--', '')] ?? '';
    return [glyph + cmp.textContent, cmp.className.replace('tile__cmp', '').trim(), getComputedStyle(cmp).color];
  }));
}

const GOOD = 'rgb(21, 128, 61)';
const BAD = 'rgb(185, 28, 28)';
const FLAT = 'rgb(95, 102, 118)';

test('Money in, Spent and Profit against last month', async (t) => {
  // [name, last month [in, spent], this month [in, spent], Profit, Money in, Spent, options]
  const cases = [
    ['up and down', [5640, 2045], [6320, 1840.5],
      ['▲up 25% vs Nov', 'tile__cmp--good', GOOD], ['▲up 12% vs Nov', 'tile__cmp--good', GOOD],
      ['▼down 10% vs Nov', 'tile__cmp--good', GOOD]],
    ['more spent is the bad direction', [1000, 500], [900, 800],
      ['▼down 80% vs Nov', 'tile__cmp--bad', BAD], ['▼down 10% vs Nov', 'tile__cmp--bad', BAD],
      ['▲up 60% vs Nov', 'tile__cmp--bad', BAD]],
    ['the same as last month', [700, 300], [700, 300],
      ['= same as Nov', '', FLAT], ['= same as Nov', '', FLAT], ['= same as Nov', '', FLAT]],
    ['nothing last month: no percentage', [0, 0], [250, 100],
      ['▲up vs $0.00 in Nov', 'tile__cmp--good', GOOD], ['▲up vs $0.00 in Nov', 'tile__cmp--good', GOOD],
      ['▲up vs $0.00 in Nov', 'tile__cmp--bad', BAD]],
    ['from a loss to a profit, tiny and huge changes', [1000, 1100], [1000.5, 1e15],
      ['▼down >999% vs Nov', 'tile__cmp--bad', BAD], ['▲up <1% vs Nov', 'tile__cmp--good', GOOD],
      ['▲up >999% vs Nov', 'tile__cmp--bad', BAD]],
    ['January looks back to December', [100, 50], [50, 100],
      ['▼down 200% vs Dec', 'tile__cmp--bad', BAD], ['▼down 50% vs Dec', 'tile__cmp--bad', BAD],
      ['▲up 100% vs Dec', 'tile__cmp--bad', BAD], { lastMonth: '2025-12' }],
    ['an older native side sends no months', [0, 0], [6320, 1840.5], null, null, null, { months: undefined }],
    ['months that could not be read from Invoice', [5640, 2045], [6320, 1840.5],
      ['vs Nov — not read', '', FLAT], ['vs Nov — not read', '', FLAT],
      ['▼down 10% vs Nov', 'tile__cmp--good', GOOD],
      { unread: [{ tool: 'invoice', reason: '2 dates in its invoices table aren\'t dates', fields: ['months'] }] }],
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const width of WIDTHS) {
      await view.page.setViewportSize({ width, height: 768 });
      for (const [name, last, now, profit, moneyIn, spent, options = {}] of cases) {
        await t.test(`${name} at ${width} px`, async () => {
          const months = 'months' in options ? options.months : monthPair(last, now, options.lastMonth);
          await show(view, fullRecord({ paid_month: now[0], expenses_month: now[1], profit_month: now[0] - now[1] }),
            fullExtra({ months }), options.unread);
          assert.deepEqual(await comparisons(view.page), [profit, moneyIn, spent]);
        });
      }
    }
  } finally {
    await view.close();
  }
});

function chart(page) {
  return page.evaluate(() => {
    const trend = document.querySelector('.trend');
    if (!trend) return null;
    const bars = [...trend.querySelectorAll('rect.trend__bar')];
    return {
      legend: trend.querySelector('.trend__legend').textContent,
      months: [...trend.querySelectorAll('.trend__months > span')].map((el) => el.textContent),
      bars: bars.map((bar) => [bar.classList[1].replace('trend__bar--', ''), Math.round(Number(bar.getAttribute('height')))]),
      // Each month's bars stand inside the column of its own label.
      aligned: [...trend.querySelectorAll('.trend__months > span')].every((label, i) => {
        const mine = bars.filter((bar) => Number(bar.getAttribute('height')) > 0
          && Number(bar.getAttribute('x')) >= i * 150 && Number(bar.getAttribute('x')) < (i + 1) * 150);
        const column = label.getBoundingClientRect();
        return mine.every((bar) => {
          const box = bar.getBoundingClientRect();
          return box.left >= column.left && box.right <= column.right;
        });
      }),
    };
  });
}

test('the six-month chart: money in beside spent, scaled to the largest', async (t) => {
  const MONTHS = sixMonths([[1420, 710], [0, 355], [2840, 0], [710, 1420], [355, 2840], [2840, 1420]]);
  const cases = [
    {
      name: 'both tracked',
      extra: fullExtra({ months: MONTHS }),
      legend: 'Money inSpent',
      bars: [['in', 71], ['out', 36], ['in', 0], ['out', 18], ['in', 142], ['out', 0], ['in', 36], ['out', 71],
        ['in', 18], ['out', 142], ['in', 142], ['out', 71]],
    },
    {
      name: 'Expenses not there: money in only, and the legend says so',
      extra: fullExtra({ months: MONTHS, absent: ['expenses'] }),
      legend: 'Money inSpent — not tracked',
      bars: [['in', 71], ['in', 0], ['in', 142], ['in', 36], ['in', 18], ['in', 142]],
    },
    {
      name: 'Invoice months not read',
      extra: fullExtra({ months: MONTHS }),
      unread: [{ tool: 'invoice', reason: 'the database file is damaged', fields: ['months'] }],
      legend: 'Money in — not readSpent',
      bars: [['out', 36], ['out', 18], ['out', 0], ['out', 71], ['out', 142], ['out', 71]],
    },
    { name: 'neither tracked: no chart', extra: fullExtra({ months: MONTHS, absent: ['invoice', 'expenses'] }), none: true },
    { name: 'an older native side: no chart', extra: {}, none: true },
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const width of WIDTHS) {
      await view.page.setViewportSize({ width, height: 768 });
      for (const c of cases) {
        await t.test(`${c.name} at ${width} px`, async () => {
          await show(view, fullRecord(), c.extra, c.unread);
          const drawn = await chart(view.page);
          if (c.none) {
            assert.equal(drawn, null);
            return;
          }
          assert.deepEqual(drawn, {
            legend: c.legend, months: ['Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'], bars: c.bars, aligned: true,
          });
        });
      }
    }
  } finally {
    await view.close();
  }
});

test('how much is overdue and for how long, and what falls due this week', async (t) => {
  const cases = [
    {
      name: 'two overdue, three due soon',
      summary: { overdue_count: 2 }, extra: {},
      chips: ['2 overdue invoices · $1,234.00 · oldest 17 days', '3 invoices due this week · $2,400.00'],
      label: 'Outstanding · 2 overdue · $1,234.00 · oldest 17 days',
    },
    {
      name: 'singulars',
      summary: { overdue_count: 1 },
      extra: { overdue_total: 50, oldest_overdue_days: 1, due_soon_count: 1, due_soon_total: 300 },
      chips: ['1 overdue invoice · $50.00 · oldest 1 day', '1 invoice due this week · $300.00'],
      label: 'Outstanding · 1 overdue · $50.00 · oldest 1 day',
    },
    {
      name: 'no age known, nothing due soon',
      summary: { overdue_count: 2 }, extra: { oldest_overdue_days: null, due_soon_count: 0, due_soon_total: 0 },
      chips: ['2 overdue invoices · $1,234.00'],
      label: 'Outstanding · 2 overdue · $1,234.00',
    },
    {
      name: 'nothing overdue',
      summary: { overdue_count: 0 }, extra: { overdue_total: 0, oldest_overdue_days: null },
      chips: ['3 invoices due this week · $2,400.00'],
      label: 'Outstanding',
    },
    {
      name: 'an older native side says only the count',
      summary: { overdue_count: 2 }, extra: null,
      chips: ['2 overdue invoices'],
      label: 'Outstanding · 2 overdue',
    },
    {
      name: 'the amounts could not be read',
      summary: { overdue_count: 2 }, extra: {},
      unread: [{ tool: 'invoice', reason: '2 amounts in its invoices table aren\'t numbers',
        fields: ['overdue_total', 'due_soon_total'] }],
      chips: ['2 overdue invoices · amount not read · oldest 17 days'],
      label: 'Outstanding · 2 overdue · amount not read · oldest 17 days',
    },
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const width of WIDTHS) {
      await view.page.setViewportSize({ width, height: 768 });
      for (const c of cases) {
        await t.test(`${c.name} at ${width} px`, async () => {
          const extra = c.extra === null ? {} : fullExtra(c.extra);
          await show(view, fullRecord({ low_count: 0, out_count: 0, followups_due: 0, ...c.summary }), extra, c.unread);
          const shown = await view.page.evaluate(() => ({
            chips: [...document.querySelectorAll('.attn > .achip')].map((el) => el.textContent),
            label: document.querySelector('.pulse > .tile:nth-child(4) .tile__l').textContent,
          }));
          assert.deepEqual(shown, { chips: c.chips, label: c.label });
        });
      }
    }
    await t.test('the due-soon chip starts Invoice, or opens its store page when it is not installed', async () => {
      for (const [owned, call] of [[true, { command: 'open_tool', args: { tool: 'invoice' } }],
        [false, { command: 'open_url', args: { url: 'https://store.tallowby.com/invoice/' } }]]) {
        await show(view, fullRecord({ overdue_count: 0, has_invoice: owned }), fullExtra());
        await view.page.click('.achip--due');
        await view.page.waitForFunction((c) => window.__calls.at(-1).command === c, call.command);
        const { command, args } = (await view.calls()).at(-1);
        assert.deepEqual({ command, args }, call);
      }
    });
  } finally {
    await view.close();
  }
});

test('hostile months and amounts stay text', async () => {
  const attack = '<img src=x onerror="window.__pwned=1">';
  const view = await openPage({
    summary: fullRecord(),
    extra: fullExtra({
      months: [{ month: attack, money_in: '<b>1</b>', spent: attack }, { month: '2026-13', money_in: 1, spent: 2 },
        null, 'x', { month: '2026-12', money_in: 5, spent: 1 }],
      overdue_total: attack, oldest_overdue_days: '<b>3</b>', due_soon_count: 2, due_soon_total: attack,
    }),
  });
  try {
    await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    const shown = await view.page.evaluate(() => ({
      injected: document.querySelectorAll('#content img, #content b').length,
      pwned: window.__pwned,
      labels: [...document.querySelectorAll('.trend__months > span')].map((el) => el.textContent),
      chips: [...document.querySelectorAll('.attn > .achip')].slice(0, 2).map((el) => el.textContent),
    }));
    assert.deepEqual(shown, {
      injected: 0,
      pwned: undefined,
      labels: [attack, '2026-13', 'Dec'],
      chips: ['2 overdue invoices · $NaN · oldest NaN days', '2 invoices due this week · $NaN'],
    });
  } finally {
    await view.close();
  }
});
