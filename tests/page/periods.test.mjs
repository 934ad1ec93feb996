// The period choice and what each money tile says about it: the span it covers,
// the comparison in words (never a percentage for profit, nor across a zero), the
// first day of a period, the choice by keyboard and through live updates, and the
// year chart with months still to come.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, fullExtra, contrastRatio } from './harness.mjs';

const openPage = sharedBrowser();

const span = (from, through, moneyIn, spent) => ({ from, through, money_in: moneyIn, spent });

// The five periods on 15 December 2026, each compared with the period before and a year earlier.
function periods(overrides = {}) {
  return {
    month: { ...span('2026-12-01', '2026-12-15', 6320, 1840.5),
      previous: span('2026-11-01', '2026-11-15', 2820, 1022.5), year_ago: span('2025-12-01', '2025-12-15', 5100, 1700) },
    last_month: { ...span('2026-11-01', '2026-11-30', 5640, 2045),
      previous: span('2026-10-01', '2026-10-31', 6010, 1604.1), year_ago: span('2025-11-01', '2025-11-30', 5000, 2045) },
    quarter: { ...span('2026-10-01', '2026-12-15', 17970, 5489.6),
      previous: span('2026-07-01', '2026-09-15', 12000, 5000), year_ago: span('2025-10-01', '2025-12-15', 15000, 6000) },
    year: { ...span('2026-01-01', '2026-12-15', 60000, 20000),
      previous: span('2025-01-01', '2025-12-15', 50000, 21000), year_ago: span('2025-01-01', '2025-12-15', 50000, 21000) },
    last_year: { ...span('2025-01-01', '2025-12-31', 52000, 22000),
      previous: span('2024-01-01', '2024-12-31', 48000, 20000), year_ago: span('2024-01-01', '2024-12-31', 48000, 20000) },
    ...overrides,
  };
}

// A month's figures as get_dashboard sends them: the summary's own equal periods.month.
function monthOf(moneyIn, spent, previous, options = {}) {
  const from = options.from ?? '2026-12-01';
  const through = options.through ?? '2026-12-15';
  return {
    summary: fullRecord({ paid_month: moneyIn, expenses_month: spent, profit_month: moneyIn - spent }),
    extra: fullExtra({
      today: through,
      periods: periods({
        month: { ...span(from, through, moneyIn, spent), previous, year_ago: span('2025-12-01', '2025-12-15', 1, 1) },
      }),
    }),
  };
}

// Each tile as read: label, figure, span, comparison; spaces made plain.
function tiles(page) {
  return page.$$eval('#content .tile', (els) => els.map((el) => [...el.children]
    .map((child) => child.textContent.replace(/[\s\u00a0\u202f]+/g, ' ').trim())));
}

const cmpOf = (rows) => rows.slice(0, 3).map((row) => row[3] ?? '');
const NOV = (moneyIn, spent) => span('2026-11-01', '2026-11-15', moneyIn, spent);

test('each comparison says the difference in words', async (t) => {
  // [name, this month's money in and spent, the same days of November, [profit, money in, spent] words]
  const cases = [
    ['both above zero: money in and spent as a percentage, profit in money', 6320, 1840.5, NOV(2820, 1022.5), [
      '$2,682.00 more than Nov 1–15', 'up 2.2× Nov 1–15', 'up 80% vs Nov 1–15']],
    ['the days before were a loss', 6320, 1840.5, NOV(2820, 5036), [
      '$6,695.50 more than Nov 1–15 (-$2,216.00)', 'up 2.2× Nov 1–15',
      'down 63% vs Nov 1–15']],
    ['this month is a loss', 1000, 1310, NOV(1000, 1000), [
      'A loss · $310.00 less than Nov 1–15', 'same as Nov 1–15', 'up 31% vs Nov 1–15']],
    ['both a loss', 0, 500, NOV(0, 2000), [
      'A loss · $1,500.00 more than Nov 1–15 (-$2,000.00)',
      'same as Nov 1–15', 'down 75% vs Nov 1–15']],
    ['the days before had nothing', 3665.5, 200, NOV(0, 0), [
      '$3,465.50 more than Nov 1–15', '$3,665.50 more than Nov 1–15, which had none',
      '$200.00 more than Nov 1–15, which had none']],
    ['nothing this month, something before', 0, 0, NOV(800, 300), [
      '$500.00 less than Nov 1–15', '$800.00 less than Nov 1–15', '$300.00 less than Nov 1–15']],
    ['equal', 2820, 1022.5, NOV(2820, 1022.5), [
      'same as Nov 1–15', 'same as Nov 1–15', 'same as Nov 1–15']],
    ['the days before could not be summed', 2820, 1022.5, NOV(null, 1022.5), [
      'vs Nov 1–15 — not read', 'vs Nov 1–15 — not read', 'same as Nov 1–15']],
  ];
  const view = await openPage({ summary: fullRecord(), extra: fullExtra({ periods: periods() }) });
  try {
    for (const [name, moneyIn, spent, previous, words] of cases) {
      await t.test(name, async () => {
        const { summary, extra } = monthOf(moneyIn, spent, previous);
        await view.page.evaluate(async ([s, e]) => {
          window.__fake.summary = s;
          window.__fake.extra = e;
          const { load } = await import('./bridge.js');
          await load();
        }, [summary, extra]);
        assert.deepEqual(cmpOf(await tiles(view.page)), words);
      });
    }
  } finally {
    await view.close();
  }
});

test('colour only where the words give a direction, and the right one', async () => {
  const { summary, extra } = monthOf(6320, 1840.5, NOV(2820, 5036));
  const view = await openPage({ summary, extra });
  try {
    const classes = await view.page.$$eval('#content .tile__cmp', (els) => els.map((el) => el.className));
    // Profit and money in up: good; spent down: good too.
    assert.deepEqual(classes, ['tile__cmp tile__cmp--good', 'tile__cmp tile__cmp--good', 'tile__cmp tile__cmp--good']);
  } finally {
    await view.close();
  }
});

test('the first day of a period with nothing yet says so and compares nothing', async (t) => {
  for (const [name, key, label, from, words] of [
    ['a month', 'month', 'This month', '2026-12-01', 'Nothing yet this month'],
    ['a quarter', 'quarter', 'This quarter', '2026-10-01', 'Nothing yet this quarter'],
    ['a year', 'year', 'This year', '2026-01-01', 'Nothing yet this year'],
  ]) {
    await t.test(name, async () => {
      const first = { ...span(from, from, 0, 0), previous: span('2026-11-01', '2026-11-01', 700, 200),
        year_ago: span('2025-12-01', '2025-12-01', 0, 0) };
      const view = await openPage({
        summary: fullRecord({ paid_month: 0, expenses_month: 0, profit_month: 0 }),
        extra: fullExtra({ today: from, periods: periods({ [key]: first }) }),
      });
      try {
        await view.page.click(`text=${label}`);
        const rows = await tiles(view.page);
        assert.deepEqual(cmpOf(rows), [words, words, words]);
        assert.equal(await view.page.$$eval('#content .tile__cmp--good, #content .tile__cmp--bad', (els) => els.length), 0);
      } finally {
        await view.close();
      }
    });
  }
});

test('each period shows its own figures and span; Outstanding is now', async () => {
  const view = await openPage({ summary: fullRecord(), extra: fullExtra({ periods: periods() }) });
  try {
    const seen = {};
    for (const label of ['This month', 'Last month', 'This quarter', 'This year', 'Last year']) {
      await view.page.click(`label:text-is("${label}")`);
      seen[label] = (await tiles(view.page)).map((row) => row.slice(0, 3).join(' | '));
    }
    assert.deepEqual(seen, {
      'This month': ['Profit this month | $4,479.50 | Dec 1–15', 'Money in · paid invoices | $6,320.00 | Dec 1–15',
        'Spent | $1,840.50 | Dec 1–15', seen['This month'][3]],
      'Last month': ['Profit last month | $3,595.00 | Nov 1–30', 'Money in · paid invoices | $5,640.00 | Nov 1–30',
        'Spent | $2,045.00 | Nov 1–30', seen['This month'][3]],
      'This quarter': ['Profit this quarter | $12,480.40 | Oct 1 – Dec 15',
        'Money in · paid invoices | $17,970.00 | Oct 1 – Dec 15', 'Spent | $5,489.60 | Oct 1 – Dec 15', seen['This month'][3]],
      'This year': ['Profit this year | $40,000.00 | Jan 1 – Dec 15',
        'Money in · paid invoices | $60,000.00 | Jan 1 – Dec 15', 'Spent | $20,000.00 | Jan 1 – Dec 15', seen['This month'][3]],
      'Last year': ['Profit last year | $30,000.00 | Jan 1 – Dec 31, 2025',
        'Money in · paid invoices | $52,000.00 | Jan 1 – Dec 31, 2025', 'Spent | $22,000.00 | Jan 1 – Dec 31, 2025',
        seen['This month'][3]],
    });
    // The amount overdue and its age are the chip's; the tile's label stays short.
    assert.equal(seen['This month'][3], 'Outstanding | $2,150.75 | now · 2 overdue');
    // Whole months and years are named in a comparison.
    await view.page.click('label:text-is("Last month")');
    assert.deepEqual(cmpOf(await tiles(view.page)), ['$810.90 less than Oct', 'down 6% vs Oct', 'up 27% vs Oct']);
    await view.page.click('label:text-is("Last year")');
    assert.deepEqual(cmpOf(await tiles(view.page)), ['$2,000.00 more than 2024', 'up 8% vs 2024', 'up 10% vs 2024']);
    await view.page.click('label:text-is("This month")');
    await view.page.click('label:text-is("Same time last year")');
    assert.deepEqual(cmpOf(await tiles(view.page)),
      ['$1,079.50 more than Dec 1–15, 2025', 'up 24% vs Dec 1–15, 2025', 'up 8% vs Dec 1–15, 2025']);
  } finally {
    await view.close();
  }
});

test('a period figure that could not be summed, or whose tool is missing, is not shown as a number', async () => {
  const view = await openPage({
    summary: fullRecord(),
    extra: fullExtra({ absent: ['expenses'], periods: periods({ quarter: { ...span('2026-10-01', '2026-12-15', null, 5),
      previous: span('2026-07-01', '2026-09-15', 1, 1), year_ago: span('2025-10-01', '2025-12-15', 1, 1) } }) }),
  });
  try {
    await view.page.click('label:text-is("This quarter")');
    const rows = await tiles(view.page);
    assert.deepEqual(rows.slice(0, 3).map((row) => row[1]), ['— not read', '— not read', '— not tracked']);
  } finally {
    await view.close();
  }
});

// The focused control: its id and whether it is checked.
const focusedChoice = (page) => page.evaluate(() => [document.activeElement.id, document.activeElement.checked]);

test('the choice by keyboard: one Tab stop per group, arrows move and choose, focus and choice survive updates',
  async () => {
    const view = await openPage({ summary: fullRecord(), extra: fullExtra({ periods: periods() }) });
    try {
      const { page } = view;
      // Named groups of named radio buttons, as a screen reader reaches them.
      const tree = await page.locator('.periods').ariaSnapshot();
      assert.deepEqual(tree.split('\n').map((line) => line.trim()).filter((line) => !line.startsWith('- text:')), [
        '- group "Period":', '- radio "This month" [checked]', '- radio "Last month"', '- radio "This quarter"',
        '- radio "This year"', '- radio "Last year"',
        '- group "Compare with":', '- radio "Previous period" [checked]', '- radio "Same time last year"',
      ]);
      await page.locator('button.qpill').last().focus();
      await page.keyboard.press('Tab');
      assert.deepEqual(await focusedChoice(page), ['period-month', true]);
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      assert.deepEqual(await focusedChoice(page), ['period-quarter', true]);
      assert.equal((await tiles(page))[0][0], 'Profit this quarter');
      // The ring is drawn on the segment the focused input labels.
      assert.equal(await page.$eval('label[for=period-quarter]', (el) => getComputedStyle(el).outlineStyle), 'solid');
      await page.keyboard.press('ArrowLeft');
      assert.deepEqual(await focusedChoice(page), ['period-last_month', true]);
      await page.keyboard.press('Tab');
      assert.deepEqual(await focusedChoice(page), ['compare-previous', true]);
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await focusedChoice(page), ['compare-year_ago', true]);
      await page.keyboard.press('Shift+Tab');
      assert.deepEqual(await focusedChoice(page), ['period-last_month', true]);
      // A live update and a new day redraw everything; the choice and the focus stay.
      await page.evaluate(() => window.dispatchEvent(new Event('tallowby:changed')));
      await page.evaluate(() => window.__returned.at(-1));
      await page.evaluate(async () => {
        const { state } = await import('./state.js');
        const { load } = await import('./bridge.js');
        state.loadedOn = '2026-12-14';
        await load();
      });
      assert.deepEqual(await focusedChoice(page), ['period-last_month', true]);
      assert.equal(await page.$eval('#compare-year_ago', (el) => el.checked), true);
      assert.match((await tiles(page))[1][3], /vs Nov 2025$/);
      const calls = (await view.calls()).filter((call) => call.command === 'get_dashboard');
      assert.ok(calls.length >= 3);
    } finally {
      await view.close();
    }
  });

// Thirty-four months from January 2024 through October 2026: November and December are still to come.
function yearMonths(last = '2026-10') {
  const months = [];
  for (let y = 2024; y <= 2026; y += 1) {
    for (let m = 1; m <= 12; m += 1) {
      const month = `${y}-${String(m).padStart(2, '0')}`;
      if (month > last) break;
      months.push({ month, money_in: 1000 * m + (y - 2024) * 100, spent: 500 + m });
    }
  }
  return months;
}

test('the year chart: twelve months beside a year earlier, months to come empty, the table the same', async (t) => {
  const extra = fullExtra({ today: '2026-10-15', periods: periods(), year_months: yearMonths() });
  const view = await openPage({ summary: fullRecord(), extra });
  try {
    const { page } = view;
    await t.test('this year', async () => {
      await page.click('label:text-is("This year")');
      assert.equal(await page.textContent('#trend-title'), '2026 beside 2025');
      const columns = await page.$$eval('.trend__month', (els) => els.map((el) => [
        el.querySelectorAll('.trend__bar:not(.trend__bar--ago)').length, el.querySelectorAll('.trend__bar--ago').length,
        el.classList.contains('trend__month--so-far')]));
      assert.equal(columns.length, 12);
      assert.deepEqual(columns[9], [2, 2, true]);
      // November and December: the year before only; nothing drawn as a zero.
      assert.deepEqual(columns.slice(10), [[0, 2, false], [0, 2, false]]);
      const rows = await page.$$eval('.trend table tbody tr', (els) => els.map((el) => el.textContent));
      assert.deepEqual([rows[0], rows[9], rows[11]], [
        'January$1,200.00$1,100.00$501.00$501.00',
        'October (so far)$10,200.00$10,100.00$510.00$510.00',
        'Decemberstill to come$12,100.00still to come$512.00',
      ]);
      const heads = await page.$$eval('.trend table thead th', (els) => els.map((el) => el.textContent));
      assert.deepEqual(heads, ['Month', 'Money in 2026', 'Money in 2025', 'Spent 2026', 'Spent 2025']);
    });
    await t.test('last year', async () => {
      await page.click('label:text-is("Last year")');
      assert.equal(await page.textContent('#trend-title'), '2025 beside 2024');
      const empty = await page.$$eval('.trend__slot:empty', (els) => els.length);
      assert.equal(empty, 0);
      assert.equal(await page.$$eval('.trend__month--so-far', (els) => els.length), 0);
    });
    await t.test('the month periods keep the six months', async () => {
      await page.click('label:text-is("This quarter")');
      assert.equal(await page.textContent('#trend-title'), 'Last six months');
    });
  } finally {
    await view.close();
  }
});

test('without year_months the year falls back to the six months it has', async () => {
  const view = await openPage({ summary: fullRecord(), extra: fullExtra({ periods: periods() }) });
  try {
    await view.page.click('label:text-is("This year")');
    assert.equal(await view.page.textContent('#trend-title'), 'Last six months');
    assert.equal(await view.page.$$eval('.trend__month', (els) => els.length), 6);
  } finally {
    await view.close();
  }
});

test('a figure shrunk to fit keeps 4.5:1, in light and dark', async (t) => {
  const huge = 1e19;
  const view = await openPage({
    summary: fullRecord({ paid_month: huge, profit_month: huge, expenses_month: 1, outstanding: huge }),
    extra: fullExtra({ periods: periods({ month: { ...span('2026-12-01', '2026-12-15', huge, 1),
      previous: span('2026-11-01', '2026-11-15', 1, 1), year_ago: span('2025-12-01', '2025-12-15', 1, 1) } }) }),
    viewport: { width: 760, height: 768 },
  });
  try {
    for (const scheme of ['light', 'dark']) {
      await t.test(scheme, async () => {
        await view.page.emulateMedia({ colorScheme: scheme });
        await view.page.evaluate(async () => (await import('./render.js')).render());
        const figures = await view.page.$$eval('#content .tile__n.green', (els) => els.map((el) => {
          const rgb = (c) => c.match(/\d+/g).slice(0, 3).map(Number);
          return { size: parseFloat(getComputedStyle(el).fontSize), ink: rgb(getComputedStyle(el).color),
            ground: rgb(getComputedStyle(el.closest('.tile')).backgroundColor) };
        }));
        assert.equal(figures.length, 2);
        for (const f of figures) {
          // Shrunk below large-text size, so the small-text ratio applies.
          assert.ok(f.size < 18.66, `figure at ${f.size}px`);
          assert.ok(contrastRatio(f.ink, f.ground) >= 4.5, `${contrastRatio(f.ink, f.ground)} at ${f.size}px`);
        }
      });
    }
  } finally {
    await view.close();
  }
});
