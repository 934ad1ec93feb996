// What each span's figures may claim: a current period counts through today and
// names what is dated after it; a span before the records shows no result and is
// compared with nothing; the words fit their tiles; a year's comparison is said,
// not offered; and a re-read that gives the same answer draws nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, fullExtra, sixMonths } from './harness.mjs';

const openPage = sharedBrowser();

const span = (from, through, moneyIn, spent) => ({ from, through, money_in: moneyIn, spent });

// The five periods on 15 December 2026; `month` counts through today, with `later` after it.
function periods(later = { money_in: 0, spent: 0 }) {
  return {
    month: { ...span('2026-12-01', '2026-12-15', 6320, 1840.5), later,
      previous: span('2026-11-01', '2026-11-15', 2820, 1022.5), year_ago: span('2025-12-01', '2025-12-15', 5100, 1700) },
    last_month: { ...span('2026-11-01', '2026-11-30', 5640, 2045),
      previous: span('2026-10-01', '2026-10-31', 6010, 1604.1), year_ago: span('2025-11-01', '2025-11-30', 0, 0) },
    quarter: { ...span('2026-10-01', '2026-12-15', 0, 0), later,
      previous: span('2026-07-01', '2026-09-15', 12000, 5000), year_ago: span('2025-10-01', '2025-12-15', 0, 0) },
    year: { ...span('2026-01-01', '2026-12-15', 60000, 20000), later,
      previous: span('2025-01-01', '2025-12-15', 0, 0), year_ago: span('2025-01-01', '2025-12-15', 0, 0) },
    last_year: { ...span('2025-01-01', '2025-12-31', 0, 300),
      previous: span('2024-01-01', '2024-12-31', 0, 0), year_ago: span('2024-01-01', '2024-12-31', 0, 0) },
  };
}

// Each tile as read: label, figure, then the lines under it; spaces made plain.
function tiles(page) {
  return page.$$eval('#content .pulse > .tile', (els) => els.map((el) => [...el.children]
    .map((child) => child.textContent.replace(/[\s\u00a0\u202f]+/g, ' ').trim())));
}

// Loads a new answer through the page's own load().
function show(page, answer) {
  return page.evaluate(async (a) => {
    Object.assign(window.__fake, a);
    await (await import('./bridge.js')).load();
  }, answer);
}

async function choose(page, label) {
  await page.click(`label:text-is("${label}")`);
}

test('a later-dated expense: the tile says so, and the month\'s bar draws it apart', async () => {
  // December's whole month: 2,240.50 spent, of which 400 dated after today.
  const view = await openPage({
    summary: fullRecord({ expenses_month: 2240.5 }),
    extra: fullExtra({
      periods: periods({ money_in: 0, spent: 400 }),
      months: sixMonths([[4100, 1500], [5200, 1720.25], [3900, 2010], [6010, 1604.1], [5640, 2045], [6320, 2240.5]]),
    }),
  });
  try {
    const { page } = view;
    assert.deepEqual((await tiles(page)).slice(0, 3), [
      ['Profit this month', '$4,479.50', 'Dec 1–15', '$2,682.00 more than Nov 1–15'],
      ['Money in · paid invoices', '$6,320.00', 'Dec 1–15', 'up 2.2× Nov 1–15'],
      ['Spent', '$1,840.50', 'Dec 1–15', 'and $400.00 dated after today', 'up 80% vs Nov 1–15'],
    ]);
    const bar = await page.$$eval('.trend__month', (months) => months.map((m) => [...m.querySelectorAll('.trend__bar')]
      .map((b) => { const later = b.querySelector('.trend__later'); return later ? later.offsetHeight / b.offsetHeight : 0; })));
    // Only this month's spent bar has a part drawn apart: 400 of 2,240.50.
    assert.deepEqual(bar.slice(0, 5).flat(), Array(10).fill(0));
    assert.equal(bar[5][0], 0);
    assert.ok(Math.abs(bar[5][1] - 400 / 2240.5) < 0.03, String(bar[5][1]));
    const legend = await page.$$eval('.trend__key', (els) => els.map((el) => el.textContent));
    assert.deepEqual(legend, ['Money in', 'Spent', 'dated after today']);
    // A screen reader hears it in the table's words.
    const december = await page.$eval('.trend table tbody tr:last-child', (el) => el.textContent.replace(/\u00a0/g, ' '));
    assert.equal(december, 'December 2026 (so far)$6,320.00$2,240.50, of which $400.00 dated after today');
    // A period whose later rows add up to nothing says nothing of them.
    await choose(page, 'Last month');
    assert.equal(await page.$$eval('.tile__later', (els) => els.length), 0);
  } finally {
    await view.close();
  }
});

test('no result before the records: a year before them, a comparison that starts before them', async (t) => {
  // Invoices start on 3 July 2026, expenses on 1 March 2025.
  const view = await openPage({
    summary: fullRecord(),
    extra: fullExtra({ periods: periods(), first_dates: { money_in: '2026-07-03', spent: '2025-03-01' } }),
  });
  try {
    // [period, comparison, each tile as read]
    const cases = [
      // Last year ends before the invoices begin: no money in, so no profit either;
      // spent has records there and is compared with 2024, which starts before them.
      ['Last year', null, [
        ['Profit last year', 'No records before Jul 2026', 'Jan 1 – Dec 31, 2025'],
        ['Money in · paid invoices', 'No records before Jul 2026', 'Jan 1 – Dec 31, 2025'],
        ['Spent', '$300.00', 'Jan 1 – Dec 31, 2025', 'vs 2024: records start Mar 1, 2025']]],
      // This year has records, but the year before starts before both.
      ['This year', null, [
        ['Profit this year', '$40,000.00', 'Jan 1 – Dec 15', 'vs Jan 1 – Dec 15, 2025: records start Jul 3, 2026'],
        ['Money in · paid invoices', '$60,000.00', 'Jan 1 – Dec 15', 'vs Jan 1 – Dec 15, 2025: records start Jul 3, 2026'],
        ['Spent', '$20,000.00', 'Jan 1 – Dec 15', 'vs Jan 1 – Dec 15, 2025: records start Mar 1, 2025']]],
      // After the first date with nothing in it: a real zero, compared as one.
      ['This quarter', 'Previous period', [
        ['Profit this quarter', '$0.00', 'Oct 1 – Dec 15', '$7,000.00 less than Jul 1 – Sep 15'],
        // July itself holds records: a span that starts in it is compared.
        ['Money in · paid invoices', '$0.00', 'Oct 1 – Dec 15', '$12,000.00 less than Jul 1 – Sep 15'],
        ['Spent', '$0.00', 'Oct 1 – Dec 15', '$5,000.00 less than Jul 1 – Sep 15']]],
      ['Last month', 'Same time last year', [
        ['Profit last month', '$3,595.00', 'Nov 1–30', 'vs Nov 2025: records start Jul 3, 2026'],
        ['Money in · paid invoices', '$5,640.00', 'Nov 1–30', 'vs Nov 2025: records start Jul 3, 2026'],
        ['Spent', '$2,045.00', 'Nov 1–30', '$2,045.00 more than Nov 2025, which had none']]],
    ];
    for (const [period, comparison, expected] of cases) {
      await t.test(`${period}${comparison ? ' against ' + comparison.toLowerCase() : ''}`, async () => {
        await choose(view.page, period);
        if (comparison) await choose(view.page, comparison);
        assert.deepEqual((await tiles(view.page)).slice(0, 3), expected);
      });
    }
    // Words in place of an amount are not an amount: not coloured as one.
    await choose(view.page, 'Last year');
    const classes = await view.page.$$eval('.tile__n--before', (els) => els.map((el) => el.className));
    assert.deepEqual(classes, ['tile__n tile__n--before', 'tile__n tile__n--before']);
  } finally {
    await view.close();
  }
});

test('for a year, the comparison is said, and the choice for the other periods is kept', async () => {
  const view = await openPage({ summary: fullRecord(), extra: fullExtra({ periods: periods() }) });
  try {
    const { page } = view;
    await choose(page, 'Same time last year');
    for (const year of ['This year', 'Last year']) {
      await choose(page, year);
      const choice = await page.$eval('.periods', (el) => ({
        radios: el.querySelectorAll('input[name=compare]').length,
        words: el.querySelector('.seg--fixed').textContent,
      }));
      assert.deepEqual(choice, { radios: 0, words: 'Compare withThe year before(for a year, the previous period and '
        + 'a year ago are the same)' });
    }
    await choose(page, 'This month');
    assert.equal(await page.$eval('#compare-year_ago', (el) => el.checked), true);
  } finally {
    await view.close();
  }
});

// Lines a box's text takes: its line boxes, told apart by where they start.
function linesOf(page, selector) {
  return page.$$eval(selector, (els) => els.map((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = [...range.getClientRects()].map((r) => r.top).sort((a, b) => a - b);
    return tops.filter((top, i) => i === 0 || top - tops[i - 1] > 6).length;
  }));
}

test('words that fit: labels on one line at 1120 px, comparisons on two, nothing broken inside', async (t) => {
  const code = 'X'.repeat(50);
  const cases = [
    // The longest comparisons: a loss against a loss, and counts in the hundred thousands.
    ['a loss against a loss, six-figure counts', fullRecord({ overdue_count: 149999, followups_due: 12000 }), {
      periods: { ...periods(), month: { ...span('2026-12-01', '2026-12-15', 1000, 3500),
        previous: span('2026-11-01', '2026-11-15', 1000, 5000), year_ago: span('2025-12-01', '2025-12-15', 1, 1),
        later: { money_in: 1850, spent: 2500.75 } } },
    }],
    ['a 50-character currency code', fullRecord({ currency: code, overdue_count: 2 }), { periods: periods() }],
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const [name, summary, extra] of cases) {
      await t.test(name, async () => {
        await show(view.page, { summary, extra: fullExtra(extra) });
        assert.deepEqual(await linesOf(view.page, '.pulse .tile__l'), [1, 1, 1, 1]);
        for (const lines of await linesOf(view.page, '.pulse .tile__cmp')) assert.ok(lines <= 2, String(lines));
        for (const lines of await linesOf(view.page, '.pulse .nobr, .pulse .money')) assert.equal(lines, 1);
        // Every amount's digits lie inside its tile, however long the code before them.
        const outside = await view.page.$$eval('.pulse .money', (els) => els.filter((el) => {
          const digits = el.lastChild.nodeType === 3 ? el.lastChild : el;
          const range = document.createRange();
          range.selectNodeContents(digits);
          const box = range.getBoundingClientRect();
          const tile = el.closest('.tile').getBoundingClientRect();
          return box.left < tile.left || box.right > tile.right;
        }).map((el) => el.textContent));
        assert.deepEqual(outside, []);
      });
    }
    await t.test('the counts are grouped', async () => {
      const words = await view.page.evaluate(() => [document.querySelector('.greet .status').textContent,
        document.querySelector('.pulse .tile__span .sub').textContent]);
      assert.deepEqual(words, ['2 overdue invoices · 4 follow-ups due · 2 stock alerts', '2 overdue']);
      await show(view.page, { summary: fullRecord({ overdue_count: 149999 }) });
      assert.equal(await view.page.textContent('.pulse .tile__span .sub'), '149,999 overdue');
      assert.equal(await view.page.textContent('.achip--alert .big'), '149,999');
    });
    await t.test('the chart names a long code once and leaves it off its labels', async () => {
      await show(view.page, { summary: fullRecord({ currency: code }), extra: fullExtra() });
      const chart = await view.page.evaluate(() => ({
        labels: [...document.querySelectorAll('.trend__tick, .trend__amount')].map((el) => el.textContent),
        note: document.querySelector('.trend__legend').textContent,
        // The scale's column stays narrow: the months keep their room.
        scale: document.querySelector('.trend__scale').getBoundingClientRect().width,
      }));
      assert.ok(chart.labels.every((label) => !label.includes('X')), chart.labels.join(' '));
      assert.ok(chart.note.endsWith(`amounts in ${code}`), chart.note);
      assert.ok(chart.scale < 80, String(chart.scale));
    });
  } finally {
    await view.close();
  }
});

test('a file name in the notice breaks only between folders', async () => {
  const file = '/home/owner-with-a-rather-long-name/.local/share/com.tallowby.invoice/in/voices/invoices.db';
  const view = await openPage({
    summary: fullRecord(),
    extra: fullExtra(),
    unread: [{ tool: 'invoice', code: 'damaged', reason: 'the database file is damaged', fields: ['outstanding'], file }],
    viewport: { width: 760, height: 768 },
  });
  try {
    const parts = await view.page.$$eval('.notice__part', (els) => els.map((el) => el.textContent));
    assert.equal(parts.join(''), file);
    assert.deepEqual(await linesOf(view.page, '.notice__part'), parts.map(() => 1));
    assert.ok((await linesOf(view.page, '.notice__file'))[0] > 1, 'the path is long enough to wrap');
  } finally {
    await view.close();
  }
});

test('a re-read that gives the same answer draws nothing; a different one draws', async () => {
  const view = await openPage({ summary: fullRecord(), extra: fullExtra() });
  try {
    const { page } = view;
    const reread = (summary) => page.evaluate(async (s) => {
      if (s) window.__fake.summary = s;
      window.__tile = window.__tile ?? document.querySelector('.pulse .tile');
      await (await import('./bridge.js')).load();
      return window.__tile.isConnected;
    }, summary);
    assert.equal(await reread(), true);
    assert.equal(await reread(), true);
    assert.equal(await reread(fullRecord({ outstanding: 1 })), false);
    assert.equal(await page.textContent('.pulse > .tile:nth-child(4) .tile__n'), '$1.00');
  } finally {
    await view.close();
  }
});
