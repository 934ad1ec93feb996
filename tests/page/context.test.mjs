// The month in context: each money figure against last month, the six-month
// chart, how much is overdue and for how long, and what falls due in the next 7 days,
// each at the minimum and the default window width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, fullExtra, sixMonths, TOOLS } from './harness.mjs';

const openPage = sharedBrowser();
const WIDTHS = [760, 1120];

async function show(view, summary, extra, unread = []) {
  await view.page.evaluate(async (answer) => {
    Object.assign(window.__fake, answer);
    await (await import('./bridge.js')).load();
  }, { summary, extra, unread });
}

function comparisons(page) {
  return page.$$eval('.pulse > .tile', (tiles) => tiles.slice(0, 3).map((tile) => {
    const cmp = tile.querySelector('.tile__cmp');
    if (!cmp) return null;
    const arrow = cmp.querySelector('.tile__arrow');
    const glyph = { up: '▲ ', down: '▼ ', same: '= ' }[arrow?.classList[1].replace('tile__arrow--', '')] ?? '';
    const spoken = cmp.querySelector('.sr-only');
    const shown = [...cmp.childNodes].filter((n) => n !== spoken).map((n) => n.textContent).join('');
    // A screen reader hears the direction as a word, then the same words.
    return [glyph + shown, cmp.textContent, cmp.className.replace('tile__cmp', '').trim(),
      getComputedStyle(cmp).color];
  }));
}

const GOOD = 'rgb(21, 128, 61)';
const BAD = 'rgb(185, 28, 28)';
const FLAT = 'rgb(95, 102, 118)';

// This month so far against the same days of last month, as the eye and a screen
// reader get it; on a month's last day against all of last month.
test('Money in, Spent and Profit against the same days of last month', async (t) => {
  // Six months ending in December, November's whole figures [money in, spent] second to last.
  const months = (nov, now, last = '2026-12') => sixMonths([[1, 1], [1, 1], [1, 1], [1, 1], nov, now], last);
  // [name, dashboard members, this month [in, spent], Profit, Money in, Spent]
  const cases = [
    ['the middle of a month', {
      today: '2026-12-15', months: months([5640, 2045], [6320, 1840.5]),
      last_month_to_date: { month: '2026-11', through: '2026-11-15', money_in: 5640, spent: 2045 },
    }, [6320, 1840.5],
['▲ $884.50 more than Nov 1–15', '$884.50 more than Nov 1–15', 'tile__cmp--good', GOOD],
    ['▲ 12% vs Nov 1–15', 'up 12% vs Nov 1–15', 'tile__cmp--good', GOOD],
    ['▼ 10% vs Nov 1–15', 'down 10% vs Nov 1–15', 'tile__cmp--good', GOOD]],
    // Two days in, against two days of November, not all of it.
    ['early in a month', {
      today: '2026-12-02', months: months([9000, 6000], [415.5, 2037.3]),
      last_month_to_date: { month: '2026-11', through: '2026-11-02', money_in: 400, spent: 2100 },
    }, [415.5, 2037.3],
['▲ A loss · $78.20 more than Nov 1–2 (-$1,700.00)', 'A loss · $78.20 more than Nov 1–2 (-$1,700.00)', 'tile__cmp--good', GOOD],
    ['▲ 4% vs Nov 1–2', 'up 4% vs Nov 1–2', 'tile__cmp--good', GOOD],
    ['▼ 3% vs Nov 1–2', 'down 3% vs Nov 1–2', 'tile__cmp--good', GOOD]],
    ['the first of a month: a loss against a loss', {
      today: '2026-12-01', months: months([9000, 6000], [0, 100]),
      last_month_to_date: { month: '2026-11', through: '2026-11-01', money_in: 0, spent: 100 },
    }, [0, 100],
    ['= same as Nov 1', 'same as Nov 1', '', FLAT],
    // Nothing came in yet on the first: said in words, compared with nothing.
    ['Nothing yet this month', 'Nothing yet this month', '', FLAT],
    ['= same as Nov 1', 'same as Nov 1', '', FLAT]],
    // The month's last day: the whole of last month.
    ['the last day of a month', {
      today: '2026-12-31', months: months([1000, 500], [900, 800]),
      last_month_to_date: { month: '2026-11', through: '2026-11-30', money_in: 1000, spent: 500 },
    }, [900, 800],
['▼ $400.00 less than Nov', '$400.00 less than Nov', 'tile__cmp--bad', BAD],
    ['▼ 10% vs Nov', 'down 10% vs Nov', 'tile__cmp--bad', BAD],
    ['▲ 60% vs Nov', 'up 60% vs Nov', 'tile__cmp--bad', BAD]],
    // 30 March against all of a 28-day February.
    ['after a shorter month', {
      today: '2027-03-30', months: months([100, 50], [50, 100], '2027-03'),
      last_month_to_date: { month: '2027-02', through: '2027-02-28', money_in: 100, spent: 50 },
    }, [50, 100],
['▼ A loss · $100.00 less than Feb', 'A loss · $100.00 less than Feb', 'tile__cmp--bad', BAD],
    ['▼ 50% vs Feb', 'down 50% vs Feb', 'tile__cmp--bad', BAD],
    ['▲ 100% vs Feb', 'up 100% vs Feb', 'tile__cmp--bad', BAD]],
    ['nothing in the same days last month', {
      today: '2026-12-15', months: months([5000, 100], [250, 100]),
      last_month_to_date: { month: '2026-11', through: '2026-11-15', money_in: 0, spent: 0 },
    }, [250, 100],
    ['▲ $150.00 more than Nov 1–15', '$150.00 more than Nov 1–15', 'tile__cmp--good', GOOD],
    ['▲ $250.00 more than Nov 1–15, which had none', '$250.00 more than Nov 1–15, which had none', 'tile__cmp--good', GOOD],
    ['▲ $100.00 more than Nov 1–15, which had none', '$100.00 more than Nov 1–15, which had none', 'tile__cmp--bad', BAD]],
    ['tiny and huge changes', {
      today: '2026-12-15', months: months([1, 1], [1000.5, 1e15]),
      last_month_to_date: { month: '2026-11', through: '2026-11-15', money_in: 1000, spent: 1100 },
    }, [1000.5, 1e15],
['▼ A loss · $999,999,999,998,899.50 less than Nov 1–15 (-$100.00)', 'A loss · $999,999,999,998,899.50 less than Nov 1–15 (-$100.00)', 'tile__cmp--bad', BAD],
    ['▲ <1% vs Nov 1–15', 'up <1% vs Nov 1–15', 'tile__cmp--good', GOOD],
    ['▲ >999× Nov 1–15', 'up >999× Nov 1–15', 'tile__cmp--bad', BAD]],
    ['no comparison sent', { today: '2026-12-15', months: months([1, 1], [6320, 1840.5]), last_month_to_date: undefined },
      [6320, 1840.5], null, null, null],
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const width of WIDTHS) {
      await view.page.setViewportSize({ width, height: 768 });
      for (const [name, members, now, profit, moneyIn, spent] of cases) {
        await t.test(`${name} at ${width} px`, async () => {
          const { unread, ...extra } = members;
          await show(view, fullRecord({ paid_month: now[0], expenses_month: now[1], profit_month: now[0] - now[1] }),
            fullExtra(extra), unread);
          assert.deepEqual(await comparisons(view.page), [profit, moneyIn, spent]);
        });
      }
    }
  } finally {
    await view.close();
  }
});

// Each figure in its own tool's currency; nothing adds or compares two currencies.
test('tools that keep different currencies', async (t) => {
  const mixed = { invoice: 'EUR', expenses: 'GBP', inventory: 'SEK' };
  const cases = [
    {
      name: 'Invoice in euros, Expenses in pounds, Inventory in kronor',
      currencies: mixed,
      tiles: ['— mixed currencies', '€6,320.00', '£1,840.50', '€2,150.75'],
      comparisons: [null, 'up 12% vs Nov 1–15', 'down 10% vs Nov 1–15'],
      stats: { invoice: '€2,150.75 outstanding', quotes: '3 open', inventory: 'SEK 9,312.40 in stock at cost', crm: '128 contacts',
        expenses: '£1,840.50 this month' },
      notice: 'Your tools keep different currencies: Invoice in EUR, Expenses in GBP and Inventory in SEK. Each figure '
        + 'is shown in its own tool\'s currency, and figures in different currencies are never added up or compared.',
      note: true,
    },
    {
      name: 'one currency throughout',
      currencies: { invoice: 'EUR', expenses: 'EUR' },
      tiles: ['€4,479.50', '€6,320.00', '€1,840.50', '€2,150.75'],
      comparisons: ['€884.50 more than Nov 1–15', 'up 12% vs Nov 1–15', 'down 10% vs Nov 1–15'],
      stats: { invoice: '€2,150.75 outstanding', quotes: '3 open', inventory: '$9,312.40 in stock at cost', crm: '128 contacts',
        expenses: '€1,840.50 this month' },
      notice: '',
      note: false,
    },
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await show(view, fullRecord(), fullExtra({
          currencies: c.currencies,
          last_month_to_date: { month: '2026-11', through: '2026-11-15', money_in: 5640, spent: 2045 },
        }));
        const shown = await view.page.evaluate(() => ({
          tiles: [...document.querySelectorAll('.pulse .tile__n')].map((el) => el.textContent),
          comparisons: [...document.querySelectorAll('.pulse > .tile')].map((tile) => tile.querySelector('.tile__cmp'))
            .slice(0, 3).map((cmp) => cmp && cmp.textContent),
          stats: [...document.querySelectorAll('.tcard__stat')].map((el) => el.textContent),
          notice: document.getElementById('notice').textContent,
          note: !!document.querySelector('.trend__note'),
          scale: document.querySelectorAll('.trend__tick').length > 0,
          amounts: [...document.querySelectorAll('.trend__month:last-child .trend__amount')].map((el) => el.textContent),
        }));
        const plain = (list) => list.map((text) => text && text.replace(/\u00a0/g, ' '));
        assert.deepEqual(plain(shown.tiles), c.tiles);
        assert.deepEqual(shown.comparisons, c.comparisons);
        // The cards of these tools, by key: any other tool's card is not this test's.
        const byTool = Object.fromEntries(TOOLS.map((tool, i) => [tool.key, plain(shown.stats)[i]]));
        assert.deepEqual(Object.fromEntries(Object.keys(c.stats).map((key) => [key, byTool[key]])), c.stats);
        assert.equal(shown.notice, c.notice);
        // Two currencies are never drawn against one scale.
        assert.deepEqual([shown.note, shown.scale], [c.note, !c.note]);
        assert.deepEqual(plain(shown.amounts), c.note ? ['€6.32K', '£1.84K'] : ['€6.32K', '€1.84K']);
      });
    }
  } finally {
    await view.close();
  }
});

function chart(page) {
  return page.evaluate(() => {
    const trend = document.querySelector('.trend');
    if (!trend) return null;
    const box = (el) => el.getBoundingClientRect();
    const months = [...trend.querySelectorAll('.trend__month')];
    const labels = [...trend.querySelectorAll('.trend__months > span')];
    return {
      legend: trend.querySelector('.trend__legend').textContent,
      months: labels.map((el) => el.textContent),
      soFar: months.map((el) => el.classList.contains('trend__month--so-far')),
      bars: months.map((month) => [...month.querySelectorAll('.trend__slot')].map((slot) => {
        const bar = slot.querySelector('.trend__bar');
        return [bar.classList[1].replace('trend__bar--', ''), Math.round(box(bar).height),
          slot.querySelector('.trend__amount').textContent];
      })),
      scale: [...trend.querySelectorAll('.trend__tick')].map((el) => el.textContent),
      // Each month's bars and amounts stand inside the column of its own label, and
      // every amount is drawn whole, at a readable size, clear of its neighbour.
      aligned: months.every((month, i) => {
        const column = box(labels[i]);
        return [...month.querySelectorAll('.trend__bar, .trend__amount')].every((el) =>
          box(el).left >= column.left - 0.5 && box(el).right <= column.right + 0.5);
      }),
      readable: [...trend.querySelectorAll('.trend__amount')].every((el, i, all) => {
        const next = all[i + 1];
        const clear = !next || next.parentElement.parentElement !== el.parentElement.parentElement
          || box(el).right <= box(next).left;
        return clear && parseFloat(getComputedStyle(el).fontSize) >= 10 && el.scrollWidth <= el.clientWidth + 1;
      }),
    };
  });
}

test('the six-month chart: amounts on the bars, a money scale, the current month so far', async (t) => {
  const MONTHS = sixMonths([[1420, 710], [0, 355], [2840, 0], [710, 1420], [355, 2840], [2840, 1420]]);
  // One month a thousand times the others: theirs stay readable as amounts.
  const OUTLIER = sixMonths([[1200, 800], [1500, 900], [1250000, 700], [1300, 950], [1100, 600], [400, 300]]);
  const SO_FAR = [false, false, false, false, false, true];
  const MONTH_NAMES = ['Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec so far'];
  const cases = [
    {
      name: 'both tracked',
      extra: fullExtra({ months: MONTHS }),
      legend: 'Money inSpent',
      bars: [[['in', 62, '$1.42K'], ['out', 31, '$710']], [['in', 0, '$0'], ['out', 15, '$355']],
        [['in', 123, '$2.84K'], ['out', 0, '$0']], [['in', 31, '$710'], ['out', 62, '$1.42K']],
        [['in', 15, '$355'], ['out', 123, '$2.84K']], [['in', 123, '$2.84K'], ['out', 62, '$1.42K']]],
      scale: ['$0', '$1K', '$2K', '$3K'],
    },
    {
      name: 'one month far above the others',
      extra: fullExtra({ months: OUTLIER }),
      legend: 'Money inSpent',
      bars: [[['in', 2, '$1.2K'], ['out', 2, '$800']], [['in', 2, '$1.5K'], ['out', 2, '$900']],
        [['in', 108, '$1.25M'], ['out', 2, '$700']], [['in', 2, '$1.3K'], ['out', 2, '$950']],
        [['in', 2, '$1.1K'], ['out', 2, '$600']], [['in', 2, '$400'], ['out', 2, '$300']]],
      scale: ['$0', '$500K', '$1M', '$1.5M'],
    },
    {
      name: 'Expenses not there: money in only, and the legend says so',
      extra: fullExtra({ months: MONTHS, absent: ['expenses'] }),
      legend: 'Money inSpent — not tracked',
      bars: [[['in', 62, '$1.42K']], [['in', 0, '$0']], [['in', 123, '$2.84K']], [['in', 31, '$710']],
        [['in', 15, '$355']], [['in', 123, '$2.84K']]],
      scale: ['$0', '$1K', '$2K', '$3K'],
    },
    {
      name: 'Invoice months not read',
      extra: fullExtra({ months: MONTHS }),
      unread: [{ tool: 'invoice', reason: 'the database file is damaged', fields: ['months'] }],
      legend: 'Money in — not readSpent',
      bars: [[['out', 31, '$710']], [['out', 15, '$355']], [['out', 0, '$0']], [['out', 62, '$1.42K']],
        [['out', 123, '$2.84K']], [['out', 62, '$1.42K']]],
      scale: ['$0', '$1K', '$2K', '$3K'],
    },
    { name: 'neither tracked: no chart', extra: fullExtra({ months: MONTHS, absent: ['invoice', 'expenses'] }), none: true },
    { name: 'no months sent: no chart', extra: {}, none: true },
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const width of [760, 1120, 1600]) {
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
            legend: c.legend, months: MONTH_NAMES, soFar: SO_FAR, bars: c.bars, scale: c.scale,
            aligned: true, readable: true,
          });
        });
      }
    }
    await t.test('the current month is "so far" in the table too', async () => {
      await show(view, fullRecord(), fullExtra({ months: MONTHS }));
      const headers = await view.page.$$eval('.trend table tbody th', (els) => els.map((el) => el.textContent));
      assert.deepEqual(headers.slice(-2), ['November 2026', 'December 2026 (so far)']);
    });
  } finally {
    await view.close();
  }
});

test('how much is overdue and for how long, and what falls due in the next 7 days', async (t) => {
  const cases = [
    {
      name: 'two overdue, three due soon',
      summary: { overdue_count: 2 }, extra: {},
      chips: ['2 overdue invoices · $1,234.00 · oldest 17 days late', '3 invoices due in the next 7 days · $2,400.00'],
      label: 'now · 2 overdue',
    },
    {
      name: 'singulars',
      summary: { overdue_count: 1 },
      extra: { overdue_total: 50, oldest_overdue_days: 1, due_soon_count: 1, due_soon_total: 300 },
      chips: ['1 overdue invoice · $50.00 · oldest 1 day late', '1 invoice due in the next 7 days · $300.00'],
      label: 'now · 1 overdue',
    },
    // An age below zero or not a whole number of days comes from a date that is not a real day.
    ...[-3, 2.5, 'NaN'].map((days) => ({
      name: `an age of ${days} days`,
      summary: { overdue_count: 2 }, extra: { oldest_overdue_days: days },
      chips: ['2 overdue invoices · $1,234.00', '3 invoices due in the next 7 days · $2,400.00'],
      label: 'now · 2 overdue',
    })),
    {
      name: 'no age known, nothing due soon',
      summary: { overdue_count: 2 }, extra: { oldest_overdue_days: null, due_soon_count: 0, due_soon_total: 0 },
      chips: ['2 overdue invoices · $1,234.00'],
      label: 'now · 2 overdue',
    },
    {
      name: 'nothing overdue',
      summary: { overdue_count: 0 }, extra: { overdue_total: 0, oldest_overdue_days: null },
      chips: ['3 invoices due in the next 7 days · $2,400.00'],
      label: 'now',
    },
    {
      name: 'an answer with the count alone',
      summary: { overdue_count: 2 }, extra: null,
      chips: ['2 overdue invoices'],
      label: 'now · 2 overdue',
    },
    {
      name: 'the amounts could not be read',
      summary: { overdue_count: 2 }, extra: {},
      unread: [{ tool: 'invoice', reason: '2 amounts in its invoices table aren\'t numbers',
        fields: ['overdue_total', 'due_soon_total'] }],
      chips: ['2 overdue invoices · amount not read · oldest 17 days late'],
      label: 'now · 2 overdue',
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
            label: document.querySelector('.pulse > .tile:nth-child(4) .tile__span').textContent,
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
      periods: { month: { from: attack, through: '2026-12-15', money_in: '<b>1</b>', spent: attack,
        previous: { from: '2026-11-01', through: attack, money_in: attack, spent: 1 }, year_ago: attack,
        later: { money_in: attack, spent: '<b>2</b>' } } },
      first_dates: { money_in: attack, spent: '<b>2026-01-01</b>' },
      year_months: [{ month: attack, money_in: attack, spent: '<b>2</b>' }, 'x', null],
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
      labels: [attack, '2026-13', 'Dec so far'],
      chips: ['2 overdue invoices · $NaN', '2 invoices due in the next 7 days · $NaN'],
    });
    // The spans' dates are shown as they came, as text.
    assert.match(await view.page.textContent('.pulse > .tile .tile__span'), /^<img src=x .* – 2026-12-15$/);
    for (const label of ['Same time last year', 'This year', 'Last year']) {
      await view.page.click(`label:text-is("${label}")`);
      assert.equal(await view.page.evaluate(() => document.querySelectorAll('#content img, #content b').length), 0);
    }
  } finally {
    await view.close();
  }
});
