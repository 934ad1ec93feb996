// "Money coming in": the unpaid invoices by how late they are, what falls due soon,
// the period's pace and how promptly invoices were paid, in every state the figures
// can be in; the groups starting Invoice; the bar's groups told apart in every
// colour setting; axe-core; the amounts at the narrow layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import {
  sharedBrowser, fullRecord, fullExtra, NEEDS, contrastRatio, decodePng, inkOf,
} from './harness.mjs';

const openPage = sharedBrowser();

// What the section's figures are read from, as get_dashboard names them.
const COMING_NEEDS = {
  receivables: [['invoice', 'receivables']],
  due_next_30: [['invoice', 'due_next_30']],
  pace: [['invoice', 'periods']],
  paying: [['invoice', 'periods']],
  first_money_in: [['invoice', 'first_dates']],
  first_spent: [['expenses', 'first_dates']],
};
const needs = { ...NEEDS, ...COMING_NEEDS };

const group = (count, total) => ({ count, total });
const GROUP_KEYS = ['not_due', 'late_1_30', 'late_31_60', 'late_61_90', 'late_over_90', 'no_due_date'];
const receivables = (...pairs) => Object.fromEntries(GROUP_KEYS.map((key, i) => [key, group(...pairs[i])]));

const span = (from, through, moneyIn, [onTime, late, daysLate]) => ({
  from, through, money_in: moneyIn, spent: 100, paid_on_time: onTime, paid_late: late, days_late: daysLate,
});

// 15 December 2026: each period with its paying, the current ones with what is still expected.
function periods(overrides = {}) {
  return {
    month: { ...span('2026-12-01', '2026-12-15', 6320, [9, 2, 12]), expected: group(3, 2400),
      previous: span('2026-11-01', '2026-11-15', 2820, [5, 3, 20]), year_ago: span('2025-12-01', '2025-12-15', 5100, [4, 0, 0]) },
    last_month: { ...span('2026-11-01', '2026-11-30', 5640, [7, 1, 3]),
      previous: span('2026-10-01', '2026-10-31', 6010, [6, 2, 9]), year_ago: span('2025-11-01', '2025-11-30', 5000, [0, 0, 0]) },
    quarter: { ...span('2026-10-01', '2026-12-15', 17970, [20, 4, 30]), expected: group(1, 1500.5),
      previous: span('2026-07-01', '2026-09-15', 12000, [10, 2, 4]), year_ago: span('2025-10-01', '2025-12-15', 1, [5, 1, 1]) },
    year: { ...span('2026-01-01', '2026-12-15', 60000, [80, 20, 100]), expected: group(0, 0),
      previous: span('2025-01-01', '2025-12-15', 50000, [40, 10, 50]), year_ago: span('2025-01-01', '2025-12-15', 50000, [40, 10, 50]) },
    last_year: { ...span('2025-01-01', '2025-12-31', 52000, [44, 11, 55]),
      previous: span('2024-01-01', '2024-12-31', 48000, [1, 1, 1]), year_ago: span('2024-01-01', '2024-12-31', 48000, [1, 1, 1]) },
    ...overrides,
  };
}

function comingExtra(overrides = {}) {
  return fullExtra({
    receivables: receivables([4, 5200], [2, 1234], [1, 800], [0, 0], [1, 450.5], [1, 300]),
    due_soon_count: 3,
    due_soon_total: 2400,
    due_next_30: group(7, 6100),
    periods: periods(),
    first_dates: { money_in: '2024-03-02', spent: '2024-01-10' },
    ...overrides,
  });
}

function open(options = {}) {
  return openPage({ summary: fullRecord(), needs, ...options, extra: options.extra ?? comingExtra() });
}

// The section as read, spaces made plain: each group as "name · amount · count",
// then each line under the bar.
function section(page) {
  return page.evaluate(() => {
    const box = document.querySelector('#content .coming-in');
    if (!box) return null;
    const plain = (el) => el.textContent.replace(/[\s\u00a0\u202f]+/g, ' ').trim();
    return {
      groups: [...box.querySelectorAll('.coming-in__group')].map((g) => [...g.children].map(plain).filter(Boolean).join(' · ')),
      lines: [...box.querySelectorAll('.coming-in__line, .coming-in__due li')].map(plain),
      parts: box.querySelectorAll('.coming-in__part').length,
    };
  });
}

const ALL_READ_GROUPS = [
  'Not due yet · $5,200.00 · 4 invoices', '1–30 days late · $1,234.00 · 2 invoices',
  '31–60 days late · $800.00 · 1 invoice', '61–90 days late · $0.00 · none',
  'Over 90 days late · $450.50 · 1 invoice', 'No due date · $300.00 · 1 invoice',
];
const DUE = ['Due in the next 7 days: $2,400.00 · 3 invoices', 'Next 30 days: $6,100.00 · 7 invoices'];
const MONTH_PACE = 'On pace for $8,720.00 this month if the 3 invoices due by Dec 31 are paid on time.';
const MONTH_PAYING = '9 of 11 paid on time this month · the late ones 6 days late on average'
  + ' · a larger share on time than Nov 1–15 (5 of 8)';
const UNREAD_ALL = { tool: 'invoice', reason: 'the database file is damaged',
  fields: ['receivables', 'due_soon_count', 'due_soon_total', 'due_next_30', 'periods', 'first_dates'] };
const allLateExtra = () => comingExtra({
  receivables: receivables([0, 0], [1, 10], [2, 20], [3, 30], [4, 40], [0, 0]), due_soon_count: 0, due_soon_total: 0,
  due_next_30: group(0, 0),
  periods: periods({ month: { ...periods().month, paid_on_time: 0, paid_late: 1, days_late: 40 } }),
});
const HUGE = 1e15;
const hugeExtra = () => comingExtra({
  receivables: receivables([HUGE, HUGE], [HUGE, HUGE], [HUGE, HUGE], [HUGE, HUGE], [HUGE, HUGE], [HUGE, HUGE]),
  due_soon_count: HUGE, due_soon_total: HUGE, due_next_30: group(HUGE, HUGE),
  periods: periods({ month: { ...periods().month, money_in: HUGE, expected: group(HUGE, HUGE) } }),
});

test('each part of the section says its figure, or why it has none', async (t) => {
  // [name, page options, the period and comparison chosen, what the section shows (null: no section)]
  const cases = [
    ['all read, this month against the same days of November', {}, [], {
      groups: ALL_READ_GROUPS, lines: [...DUE, MONTH_PACE, MONTH_PAYING], parts: 5 }],
    ['Invoice not tracked', { extra: comingExtra({ absent: ['invoice'] }) }, [], {
      groups: [],
      lines: ['Unpaid invoices by how late they are — not tracked', 'Due in the next 7 days: — not tracked',
        'Next 30 days: — not tracked', 'Pace this month — not tracked', 'Paid on time this month — not tracked'],
      parts: 0 }],
    ['Invoice not read', { unread: [UNREAD_ALL] }, [], {
      groups: [],
      lines: ['Unpaid invoices by how late they are — not read', 'Due in the next 7 days: — not read',
        'Next 30 days: — not read', 'Pace this month — not read', 'Paid on time this month — not read'],
      parts: 0 }],
    ['only the ages not read: the rest still shows', {
      unread: [{ tool: 'invoice', reason: 'no due_date column', fields: ['receivables'] }] }, [], {
      groups: [], lines: ['Unpaid invoices by how late they are — not read', ...DUE, MONTH_PACE, MONTH_PAYING], parts: 0 }],
    ['a damaged group is not read, never a zero', {
      extra: comingExtra({ receivables: { ...comingExtra().receivables, late_31_60: { count: '1', total: 800 } } }) }, [], {
      groups: [], lines: ['Unpaid invoices by how late they are — not read', ...DUE, MONTH_PACE, MONTH_PAYING], parts: 0 }],
    ['no sent invoice', {
      extra: comingExtra({
        receivables: receivables([0, 0], [0, 0], [0, 0], [0, 0], [0, 0], [0, 0]), due_soon_count: 0, due_soon_total: 0,
        due_next_30: group(0, 0), periods: periods({ month: { ...periods().month, expected: group(0, 0) } }),
      }) }, [], {
      groups: [],
      lines: ['Nothing is waiting to be paid: no sent invoice is unpaid.', 'Due in the next 7 days: none',
        'Next 30 days: none', '$6,320.00 in so far this month; no sent invoice falls due by Dec 31.', MONTH_PAYING],
      parts: 0 }],
    ['everything late, and every invoice of the month paid late', { extra: allLateExtra() }, [], {
      groups: ['Not due yet · $0.00 · none', '1–30 days late · $10.00 · 1 invoice', '31–60 days late · $20.00 · 2 invoices',
        '61–90 days late · $30.00 · 3 invoices', 'Over 90 days late · $40.00 · 4 invoices', 'No due date · $0.00 · none'],
      lines: ['Due in the next 7 days: none', 'Next 30 days: none', MONTH_PACE,
        '0 of 1 paid on time this month · the late one 40 days late · a smaller share on time than Nov 1–15 (5 of 8)'],
      parts: 4 }],
    ['one invoice due by the quarter\'s end, against the same time last year', {}, ['This quarter', 'Same time last year'], {
      groups: ALL_READ_GROUPS,
      lines: [...DUE, 'On pace for $19,470.50 this quarter if the 1 invoice due by Dec 31 is paid on time.',
        '20 of 24 paid on time this quarter · the late ones 8 days late on average'
        + ' · the same share on time as Oct 1 – Dec 15, 2025 (5 of 6)'],
      parts: 5 }],
    ['last month: no pace, and a comparison with no paid invoice', {}, ['Last month', 'Same time last year'], {
      groups: ALL_READ_GROUPS,
      lines: [...DUE, '7 of 8 paid on time last month · the late one 3 days late · Nov 2025 had no paid invoice to compare'],
      parts: 5 }],
    ['last year, compared with a year before the first paid invoice', {
      extra: comingExtra({ first_dates: { money_in: '2025-02-01', spent: null } }) }, ['Last year'], {
      groups: ALL_READ_GROUPS, lines: [...DUE, '44 of 55 paid on time last year · the late ones 5 days late on average'],
      parts: 5 }],
    ['an older native side that sends no receivables', {
      needs: NEEDS, extra: fullExtra({ periods: periods() }) }, [], null],
  ];
  for (const [name, options, choose, expected] of cases) {
    await t.test(name, async () => {
      const view = await open(options);
      try {
        for (const label of choose) await view.page.click(`label:text-is("${label}")`);
        assert.deepEqual(await section(view.page), expected);
      } finally {
        await view.close();
      }
    });
  }
});

test('a load that reads nothing draws no section: the tiles and the notice say why', async () => {
  const view = await open();
  try {
    await view.page.evaluate(async () => {
      window.__fake.summaryError = 'unknown path';
      await (await import('./bridge.js')).load();
    });
    assert.equal(await view.page.$$eval('.tile', (els) => els.length), 4);
    assert.equal(await section(view.page), null);
  } finally {
    await view.close();
  }
});

test('the section sits under the period\'s tiles, and its bar parts take their share of the money', async () => {
  const view = await open();
  try {
    const seen = await view.page.evaluate(() => {
      const coming = document.querySelector('.coming-in');
      const parts = [...coming.querySelectorAll('.coming-in__part')].map((el) => el.getBoundingClientRect().width);
      return { after: coming.previousElementSibling.className, parts };
    });
    assert.equal(seen.after, 'pulse');
    // $5,200 : $1,234 : $800 : $450.50 : $300 of $7,984.50, less the gaps between them.
    const whole = seen.parts.reduce((a, b) => a + b, 0);
    const shares = seen.parts.map((w) => Number((w / whole).toFixed(2)));
    assert.deepEqual(shares, [0.65, 0.15, 0.1, 0.06, 0.04]);
  } finally {
    await view.close();
  }
});

test('a group or its part of the bar starts Invoice, as the overdue chip does', async (t) => {
  const routes = [
    ['a group', '.coming-in__groups > button:nth-child(2)'],
    ['a part of the bar', '.coming-in__part:nth-child(3)'],
    ['the overdue chip', '.attn > .achip--alert'],
  ];
  for (const [installed, command] of [[true, 'open_tool'], [false, 'open_url']]) {
    const view = await open({ summary: fullRecord({ has_invoice: installed }) });
    try {
      for (const [name, selector] of routes) {
        await t.test(`${name}, Invoice ${installed ? 'installed' : 'not installed'}`, async () => {
          await view.page.click(selector);
          const last = (await view.calls()).at(-1);
          assert.equal(last.command, command);
          if (installed) assert.deepEqual(last.args, { tool: 'invoice' });
        });
      }
      // An empty group is no button: there is nothing in it to open.
      assert.deepEqual(await view.page.$$eval('.coming-in__groups > *', (els) => els.map((el) => el.tagName)),
        ['BUTTON', 'BUTTON', 'BUTTON', 'DIV', 'BUTTON', 'BUTTON']);
    } finally {
      await view.close();
    }
  }
});

const SETTINGS = [
  ['light', { colorScheme: 'light', forcedColors: 'none' }],
  ['dark', { colorScheme: 'dark', forcedColors: 'none' }],
  ['forced colours', { colorScheme: 'light', forcedColors: 'active' }],
  ['forced colours, dark', { colorScheme: 'dark', forcedColors: 'active' }],
];

// Read from the rendered pixels: each key and part stands out from the box at 3:1,
// and no two groups' keys look alike, in colour or, under forced colours, in shape.
test('the groups stand out and differ from each other in every colour setting', async (t) => {
  const view = await open({ extra: comingExtra({
    receivables: receivables([1, 10], [1, 10], [1, 10], [1, 10], [1, 10], [1, 10]) }),
  viewport: { width: 1120, height: 1400 } });
  try {
    for (const [setting, media] of SETTINGS) {
      await t.test(setting, async () => {
        await view.page.emulateMedia(media);
        const { ground, marks } = await view.page.evaluate(() => {
          const box = document.querySelector('.coming-in__box');
          const rgb = getComputedStyle(box).backgroundColor.match(/\d+/g).slice(0, 3).map(Number);
          return {
            ground: rgb,
            marks: [...box.querySelectorAll('.coming-in__key, .coming-in__part')].map((el) => {
              const r = el.getBoundingClientRect();
              return { key: el.classList.contains('coming-in__key'), cls: el.className,
                box: { x: Math.round(r.x), y: Math.round(r.y), width: 16, height: 16 } };
            }),
          };
        });
        assert.equal(marks.length, 12);
        const faint = [];
        for (const mark of marks) {
          const look = await inkOf(view.page, mark.box, ground);
          if (look.all < 0.2) faint.push([mark.cls, look]);
        }
        assert.deepEqual(faint, []);
        const keys = [];
        for (const mark of marks.filter((m) => m.key)) {
          keys.push([mark.cls, decodePng(await view.page.screenshot({ clip: mark.box })).flat()]);
        }
        // Two keys look alike when fewer than a fifth of their pixels differ clearly (at 1.5:1 or by hue).
        const differ = (p, q) => contrastRatio(p, q) >= 1.5 || Math.max(...p.map((v, i) => Math.abs(v - q[i]))) > 90;
        const alike = [];
        for (let i = 0; i < keys.length; i += 1) {
          for (let j = i + 1; j < keys.length; j += 1) {
            const share = keys[i][1].filter((p, k) => differ(p, keys[j][1][k])).length / keys[i][1].length;
            if (share < 0.2) alike.push([keys[i][0], keys[j][0], Number(share.toFixed(2))]);
          }
        }
        assert.deepEqual(alike, []);
      });
    }
  } finally {
    await view.close();
  }
});

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

test('axe-core finds no violation in the section, in any state or colour setting', async (t) => {
  const states = [
    ['all read', {}],
    ['Invoice not tracked', { extra: comingExtra({ absent: ['invoice'] }) }],
    ['Invoice not read', { unread: [UNREAD_ALL] }],
    ['no sent invoice', { extra: comingExtra({ receivables: receivables([0, 0], [0, 0], [0, 0], [0, 0], [0, 0], [0, 0]) }) }],
    ['all late', { extra: allLateExtra() }],
    ['huge totals', { extra: hugeExtra() }],
  ];
  for (const [name, options] of states) {
    const view = await open(options);
    try {
      await view.page.evaluate(AXE_SOURCE);
      for (const [setting, media] of SETTINGS.slice(0, 3)) {
        await t.test(`${name}, ${setting}`, async () => {
          await view.page.emulateMedia(media);
          const violations = await view.page.evaluate(async () => {
            const experimental = Object.fromEntries(window.axe.getRules(['experimental'])
              .map((rule) => [rule.ruleId, { enabled: true }]));
            const results = await window.axe.run({ include: ['.coming-in'] }, { rules: experimental });
            return results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
          });
          assert.deepEqual(violations, []);
        });
      }
    } finally {
      await view.close();
    }
  }
});

test('the screen reader reads the groups as a table after the bar', async () => {
  const view = await open();
  try {
    const rows = await view.page.$$eval('.coming-in table tr', (trs) => trs.map((tr) => [...tr.children]
      .map((c) => c.textContent.replace(/\u00a0/g, ' '))));
    assert.deepEqual(rows, [['Due', 'Amount', 'Invoices'], ['Not due yet', '$5,200.00', '4'],
      ['1–30 days late', '$1,234.00', '2'], ['31–60 days late', '$800.00', '1'], ['61–90 days late', '$0.00', '0'],
      ['Over 90 days late', '$450.50', '1'], ['No due date', '$300.00', '1']]);
    assert.equal(await view.page.$eval('.coming-in__bar', (el) => el.getAttribute('aria-hidden')), 'true');
    assert.equal(await view.page.$eval('.coming-in table', (el) => el.getAttribute('aria-labelledby')), 'coming-bar-title');
  } finally {
    await view.close();
  }
});

test('at 760 px each amount stays whole on one line inside its group, however large', async (t) => {
  for (const [name, extra] of [['amounts of 10^15', hugeExtra()], ['everyday amounts', comingExtra()]]) {
    for (const currency of ['USD', 'XAF']) {
      await t.test(`${name} in ${currency}`, async () => {
        const view = await open({ summary: fullRecord({ currency }), extra, viewport: { width: 760, height: 768 } });
        try {
          const seen = await view.page.evaluate(() => {
            const groups = [...document.querySelectorAll('.coming-in__group')];
            const boxes = groups.map((g) => g.getBoundingClientRect());
            return {
              sideways: document.documentElement.scrollWidth > window.innerWidth,
              wide: [...document.querySelectorAll('.coming-in *')].filter((el) => !el.closest('.sr-only'))
                .filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).display !== 'inline')
                .map((el) => el.className),
              amounts: groups.map((g, i) => {
                const money = g.querySelector('.coming-in__money');
                const range = document.createRange();
                range.selectNodeContents(money);
                const text = range.getBoundingClientRect();
                const size = parseFloat(getComputedStyle(money).fontSize);
                return text.left >= boxes[i].left && text.right <= boxes[i].right && text.height < 1.6 * size && size >= 13;
              }),
              overlapping: boxes.some((a, i) => boxes.some((b, j) => i < j
                && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)),
            };
          });
          assert.deepEqual(seen, { sideways: false, wide: [], amounts: Array(6).fill(true), overlapping: false });
        } finally {
          await view.close();
        }
      });
    }
  }
});
