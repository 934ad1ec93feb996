// What a screen reader gets from the dashboard (roles, names, headings, the
// progress bar, the live toast) and whether every text and the focus ring are
// readable against what they are drawn on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import {
  sharedBrowser, fullRecord, demoRecord, fullExtra, contrastRatio as ratio, ALL_KEYS, DEMO_INSTALLED, TOOLS,
  activeWords, cardNodes, quickNodes,
} from './harness.mjs';

const openPage = sharedBrowser();
const DEMO = demoRecord();

// Every line of the accessibility tree that names a control, a heading, an image,
// the progress bar or the live region, as "role name".
async function namedNodes(page) {
  const tree = await page.locator('body').ariaSnapshot();
  return tree.split('\n')
    .map((line) => line.trim().match(/^- (button|heading|progressbar|img|status|link|checkbox|table)\b ?("[^"]*")?( \[level=\d\])?/))
    .filter(Boolean)
    .map((m) => [m[1], m[2] ? JSON.parse(m[2]) : '', m[3] ? m[3].trim() : ''].filter(Boolean).join(' '));
}

const INVOICE_FIELDS = ['paid_month', 'profit_month', 'outstanding', 'unpaid_count', 'overdue_count', 'months',
  'overdue_total', 'oldest_overdue_days', 'due_soon_count', 'due_soon_total', 'last_month_to_date', 'periods'];

// The refresh button, the toast (a live region in the top bar, empty between
// messages), then the notice (a live region, empty unless something couldn't be read).
const TOOLBAR = ['button Refresh', 'button Print', 'status', 'status'];
const SUITE = ['heading Your business, in one system [level=2]', 'progressbar Your business, in one system'];
const NOTHING_INSTALLED = [...cardNodes([]), ...SUITE, 'button Get the bundle'];

test('roles and names of everything a screen reader can reach', async (t) => {
  const cases = [
    {
      name: 'demo business',
      summary: DEMO,
      extra: fullExtra(),
      greeting: 'heading Good morning, Maple & Finch Bakery [level=1]',
      expected: [
        ...TOOLBAR,
        ...quickNodes(DEMO_INSTALLED),
        'heading Money pulse [level=2]',
        'heading Last six months [level=2]', 'table Last six months',
        'heading Needs attention [level=2]',
        'button 2 overdue invoices · $1,234.00 · oldest 17 days late', 'button 3 invoices due in the next 7 days · $2,400.00',
        'button 4 low / out of stock · 3 low · 1 out', 'button 3 follow-ups due',
        'heading Your tools [level=2]',
        ...cardNodes(DEMO_INSTALLED),
        ...SUITE, 'button Get the bundle',
      ],
      progress: [String(DEMO_INSTALLED.length), activeWords(DEMO_INSTALLED.length)],
    },
    {
      name: 'no tools, from a native side that does not say what is absent',
      summary: {},
      greeting: 'heading Good morning [level=1]',
      expected: [
        ...TOOLBAR,
        'heading Money pulse [level=2]',
        'heading Your tools [level=2]',
        ...NOTHING_INSTALLED,
      ],
      progress: ['0', activeWords(0)],
    },
    {
      name: 'first run',
      summary: {},
      extra: { absent: ALL_KEYS },
      greeting: 'heading Good morning [level=1]',
      expected: [
        ...TOOLBAR,
        'heading Your business at a glance [level=2]',
        'heading Your tools [level=2]',
        ...NOTHING_INSTALLED,
      ],
      progress: ['0', activeWords(0)],
    },
    {
      name: 'every tool, invoice not read',
      summary: fullRecord(),
      unread: [{ tool: 'invoice', reason: 'the database file is damaged', fields: INVOICE_FIELDS }],
      extra: fullExtra(),
      greeting: 'heading Good morning, Brightside Bakery [level=1]',
      expected: [
        ...TOOLBAR,
        ...quickNodes(),
        'heading Money pulse [level=2]',
        'heading Last six months [level=2]', 'table Last six months',
        'heading Needs attention [level=2]',
        'button 2 low / out of stock · 1 low · 1 out', 'button 4 follow-ups due',
        'heading Your tools [level=2]',
        ...cardNodes(),
        'heading Your business, in one system [level=2]', 'progressbar Your business, in one system',
      ],
      progress: [String(TOOLS.length), activeWords(TOOLS.length)],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const view = await openPage({ summary: c.summary, unread: c.unread, extra: c.extra });
      try {
        // The greeting follows the real hour of the day; the rest of its text is the case's.
        const nodes = (await namedNodes(view.page)).map((n) =>
          n.replace(/^heading Good (afternoon|evening)/, 'heading Good morning'));
        assert.deepEqual(nodes.filter((n) => n !== c.greeting), c.expected);
        assert.ok(nodes.includes(c.greeting), nodes.join('\n'));

        // Decorative glyphs and letter badges are not read out; each figure's label comes first.
        const tree = await view.page.locator('body').ariaSnapshot();
        for (const glyph of ['📄', '✓', '📦', '🤝', '+ ']) {
          assert.ok(!tree.includes(glyph), `${glyph} is read out:\n${tree}`);
        }
        const badgesShown = await view.page.$$eval('.tb-logo, .tcard__ic, .qpill .plus',
          (els) => els.filter((el) => el.getAttribute('aria-hidden') !== 'true').map((el) => el.outerHTML));
        assert.deepEqual(badgesShown, []);
        if (!c.extra?.absent?.length) {
          assert.match(tree, /Profit this month[\s\S]*(\$[\d,.]+\d|not read)[\s\S]*Money in[\s\S]*(\$[\d,.]+\d|not read)/);
        }
        const bar = await view.page.$eval('[role=progressbar]', (el) =>
          [el.getAttribute('aria-valuenow'), el.getAttribute('aria-valuetext'), el.getAttribute('aria-valuemax')]);
        assert.deepEqual(bar, [...c.progress, String(TOOLS.length)]);
      } finally {
        await view.close();
      }
    });
  }
});

test('the chart reads as a short table and each comparison says its direction in words', async () => {
  const view = await openPage({
    summary: fullRecord(),
    extra: fullExtra({ absent: ['expenses'] }),
  });
  try {
    assert.equal(await view.page.$eval('.trend__chart', (el) => el.getAttribute('aria-hidden')), 'true');
    const table = await view.page.locator('.trend table').ariaSnapshot();
    assert.equal(table, [
      '- table "Last six months":',
      '  - rowgroup:',
      '    - row "Month Money in Spent":',
      '      - columnheader "Month"',
      '      - columnheader "Money in"',
      '      - columnheader "Spent"',
      '  - rowgroup:',
      ...[['July', '4,100.00'], ['August', '5,200.00'], ['September', '3,900.00'], ['October', '6,010.00'],
        ['November', '5,640.00'], ['December', '6,320.00', ' (so far)']].flatMap(([month, amount, partial = '']) => [
        `    - row "${month} 2026${partial} $${amount} not tracked":`,
        `      - rowheader "${month} 2026${partial}"`,
        `      - cell "$${amount}"`,
        '      - cell "not tracked"',
      ]),
    ].join('\n'));
    // Label, figure, then the comparison with its direction as a word (the arrow is not read out).
    const money = await view.page.locator('.pulse .tile').nth(1).ariaSnapshot();
    assert.equal(money, '- text: Money in · paid invoices $6,320.00 Dec 1–15 up 2.2× Nov 1–15');
    const spent = await view.page.locator('.pulse .tile').nth(2).ariaSnapshot();
    assert.equal(spent, '- text: Spent not tracked Dec 1–15');
  } finally {
    await view.close();
  }
});

test('the toast is a polite live region and leaves the tree once it has faded', async () => {
  const view = await openPage({
    summary: DEMO,
    clock: async (clock) => {
      await clock.install({ time: Date.UTC(2026, 2, 10, 9, 0) });
      await clock.pauseAt(Date.UTC(2026, 2, 10, 9, 0, 1));
    },
  });
  try {
    const live = await view.page.$eval('#toast', (el) =>
      [el.getAttribute('role'), el.getAttribute('aria-live'), el.getAttribute('aria-atomic')]);
    assert.deepEqual(live, ['status', 'polite', 'true']);
    assert.equal(await view.page.locator('#toast').ariaSnapshot(), '- status');

    await view.page.click('.tools > .tcard:nth-child(4) .btn-open');
    await view.page.waitForFunction(() => document.getElementById('toast').textContent === 'Opening CRM…');
    // Each message is a new element in the region, which is what makes a screen reader speak.
    assert.equal(await view.page.locator('#toast').ariaSnapshot(), '- status:\n  - paragraph: Opening CRM…');

    await view.page.clock.runFor(2200);
    assert.equal(await view.page.$eval('#toast', (el) => el.classList.contains('show')), false);
    assert.equal(await view.page.$eval('#toast', (el) => el.textContent), 'Opening CRM…', 'kept while it fades');
    await view.page.clock.runFor(200);
    assert.equal(await view.page.locator('#toast').ariaSnapshot(), '- status');

    // A message shown while an earlier one fades keeps its text.
    await view.page.evaluate(async () => (await import('./notice.js')).showToast('first'));
    await view.page.clock.runFor(2250);
    await view.page.evaluate(async () => (await import('./notice.js')).showToast('second'));
    await view.page.clock.runFor(200);
    assert.equal(await view.page.$eval('#toast', (el) => el.textContent), 'second');
  } finally {
    await view.close();
  }
});

test('a right click opens no menu', async () => {
  const view = await openPage({ summary: DEMO });
  try {
    const prevented = await view.page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      return !document.querySelector('.tile__n').dispatchEvent(event);
    });
    assert.equal(prevented, true);
  } finally {
    await view.close();
  }
});

// Runs in the page: the colour a text (or a background) ends up as on screen,
// composed through every ancestor's background and opacity.
function composeInPage() {
  const parse = (text) => {
    const n = text.match(/[\d.]+/g).map(Number);
    return [n[0], n[1], n[2], n.length > 3 ? n[3] : 1];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
  const mix = (a, b, p) => [0, 1, 2].map((i) => a[i] * p + b[i] * (1 - p));
  window.__seen = (el, ownColour) => {
    const chain = [];
    for (let node = el; node; node = node.parentElement) chain.unshift(node);
    const paint = (i, behind) => {
      if (i === chain.length) return ownColour ? over(parse(ownColour), behind) : behind;
      const style = getComputedStyle(chain[i]);
      const own = over(parse(style.backgroundColor), behind);
      return mix(paint(i + 1, own), behind, Number(style.opacity));
    };
    return paint(0, [255, 255, 255]);
  };
}

test('every text the user reads stands out from its background', async (t) => {
  const records = [
    ['demo business', { summary: DEMO }],
    ['nothing installed, invoice not read', { summary: {}, unread: [{ tool: 'invoice', reason: 'the database file is damaged' }] }],
    ['all five with a loss', { summary: fullRecord({ expenses_month: 6330 }) }],
    ['comparisons, chart, due soon, not read and not tracked', {
      summary: fullRecord({ expenses_month: 6330 }),
      extra: fullExtra({ absent: ['quotes'] }),
      unread: [{ tool: 'crm', reason: 'its customers table has no next_action column', fields: ['contacts'] }],
    }],
    ['later-dated rows, a long currency code, a file too slow to read', LATER_AND_FIRST],
  ];
  for (const [name, options] of records) {
    await t.test(name, async () => {
      const view = await openPage(options);
      try {
        await view.page.evaluate(composeInPage);
        await view.page.evaluate(async () => {
          (await import('./notice.js')).showToast('Could not open the store page');
          document.getElementById('toast').style.transition = 'none';
        });
        const texts = await view.page.evaluate(() => [...document.querySelectorAll('body *')]
          .filter((el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
          .filter((el) => !el.closest('[aria-hidden=true]') && el.getClientRects().length)
          .map((el) => {
            const style = getComputedStyle(el);
            const size = parseFloat(style.fontSize);
            const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
            return {
              what: (el.className || el.tagName) + ': ' + el.textContent.trim().slice(0, 30),
              fg: window.__seen(el, style.color),
              bg: window.__seen(el, null),
              need: large ? 3 : 4.5,
            };
          }));
        assert.ok(texts.length > 30, `only ${texts.length} texts found`);
        const poor = texts.map((x) => [x.what, Number(ratio(x.fg, x.bg).toFixed(2)), x.need])
          .filter(([, got, need]) => got < need);
        assert.deepEqual(poor, []);
      } finally {
        await view.close();
      }
    });
  }
});

test('the focus ring stands out from every control and the surface it sits on, hovered or not', async () => {
  const view = await openPage({ summary: fullRecord({ has_quotes: false, installed_count: TOOLS.length - 1 }) });
  try {
    await view.page.evaluate(composeInPage);
    const controls = ['.icon-btn', '.qpill', '.achip--alert', '.achip--warn', '.btn-open', '.btn-get', '.btn-bundle'];
    const rows = [];
    for (const selector of controls) {
      await view.page.focus(selector);
      // A keyboard press makes the focus visible; Shift does nothing else.
      await view.page.keyboard.press('Shift');
      for (const hovered of [false, true]) {
        if (hovered) await view.page.hover(selector);
        else await view.page.mouse.move(0, 300);
        rows.push(await view.page.$eval(selector, (el, hoveredNow) => {
          const style = getComputedStyle(el);
          const parse = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
          return {
            what: el.className + (hoveredNow ? ' (hovered)' : ''),
            visible: el.matches(':focus-visible'),
            outline: [style.outlineStyle, style.outlineWidth],
            outer: parse(style.outlineColor),
            inner: parse(style.boxShadow),
            control: window.__seen(el, null),
            surface: window.__seen(el.parentElement, null),
          };
        }, hovered));
      }
    }
    for (const row of rows) {
      assert.equal(row.visible, true, row.what);
      assert.deepEqual(row.outline, ['solid', '2px'], row.what);
      const againstControl = Math.max(ratio(row.outer, row.control), ratio(row.inner, row.control));
      assert.ok(againstControl >= 3, `${row.what}: ring against the control ${againstControl.toFixed(2)}`);
      const againstSurface = ratio(row.outer, row.surface);
      assert.ok(againstSurface >= 3, `${row.what}: ring against the surface ${againstSurface.toFixed(2)}`);
    }
  } finally {
    await view.close();
  }
});

// axe-core, the outside checker, over the page as each kind of owner first sees it,
// in every colour setting: no violation of any rule it runs.
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const span = (from, through, moneyIn, spent) => ({ from, through, money_in: moneyIn, spent });
const PERIODS = Object.fromEntries([
  ['month', '2026-12-01', 6320, 1840.5], ['last_month', '2026-11-01', 5640, 2045], ['quarter', '2026-10-01', 17970, 5489.6],
  ['year', '2026-01-01', 60000, 20000], ['last_year', '2025-01-01', 52000, 22000],
].map(([key, from, moneyIn, spent]) => [key, { ...span(from, '2026-12-15', moneyIn, spent),
  previous: span('2026-11-01', '2026-11-15', 2820, 5036), year_ago: span('2025-12-01', '2025-12-15', 0, 900) }]));
const HUGE = 1e15;
const LATER_AND_FIRST = {
  summary: fullRecord({ currency: 'X'.repeat(50) }),
  unread: [{ tool: 'crm', code: 'too_slow', reason: 'reading it took too long', fields: ['contacts'],
    file: '/home/owner/.local/share/com.tallowby.crm/crm.db' }],
  extra: fullExtra({
    periods: { ...PERIODS, month: { ...PERIODS.month, later: { money_in: 1850, spent: 400 } },
      last_year: { ...span('2025-01-01', '2025-12-31', 0, 0), previous: span('2024-01-01', '2024-12-31', 0, 0),
        year_ago: span('2024-01-01', '2024-12-31', 0, 0) } },
    first_dates: { money_in: '2026-07-03', spent: '2026-07-03' },
  }),
};

test('axe-core finds no violation in any state or colour setting', async (t) => {
  const states = [
    ['first run', { summary: {}, extra: { absent: ALL_KEYS } }],
    ['first run with every tool installed and nothing saved', { summary: fullRecord(), extra: { absent: ALL_KEYS } }],
    ['one tool missing', { summary: fullRecord({ has_crm: false, installed_count: TOOLS.length - 1 }),
      extra: fullExtra({ periods: PERIODS }) }],
    ['the demo, this year', { summary: DEMO, extra: fullExtra({ periods: PERIODS }), choose: 'This year' }],
    ['huge figures, last year against the year before', {
      summary: fullRecord({ paid_month: HUGE, expenses_month: HUGE, profit_month: -HUGE, outstanding: HUGE, overdue_count: HUGE }),
      extra: fullExtra({ overdue_total: HUGE, periods: { ...PERIODS, last_year: { ...span('2025-01-01', '2025-12-31', HUGE, 1),
        previous: span('2024-01-01', '2024-12-31', -HUGE, HUGE), year_ago: span('2024-01-01', '2024-12-31', 1, HUGE) } } }),
      choose: 'Last year' }],
    ['an error toast', { summary: DEMO, extra: fullExtra({ periods: PERIODS }), openToolError: 'Permission denied', press: 'New invoice' }],
    // Rows dated after today, comparisons that start before the records, a code Intl
    // does not take, and a file too slow to read.
    ['later-dated rows and a comparison before the records, this year', LATER_AND_FIRST, 'This year'],
    ['a year before the records', LATER_AND_FIRST, 'Last year'],
  ].map(([name, options, choose]) => [name, choose ? { ...options, choose } : options]);
  const settings = [
    ['light', { colorScheme: 'light', forcedColors: 'none' }],
    ['dark', { colorScheme: 'dark', forcedColors: 'none' }],
    ['forced colours', { colorScheme: 'light', forcedColors: 'active' }],
  ];
  for (const [name, options] of states) {
    const view = await openPage(options);
    try {
      if (options.choose) await view.page.click(`label:text-is("${options.choose}")`);
      if (options.press) {
        await view.page.click(`button:has-text("${options.press}")`);
        await view.page.waitForSelector('#alert p');
      }
      // Evaluated through the browser's debugging channel, which the content policy does not govern.
      await view.page.evaluate(AXE_SOURCE);
      for (const [setting, media] of settings) {
        await t.test(`${name}, ${setting}`, async () => {
          await view.page.emulateMedia(media);
          // The experimental rules too: among them label-content-name-mismatch (a name that
          // does not begin with the visible words, which voice control fails on).
          const violations = await view.page.evaluate(async () => {
            const experimental = Object.fromEntries(window.axe.getRules(['experimental'])
              .map((rule) => [rule.ruleId, { enabled: true }]));
            const results = await window.axe.run(document, { rules: experimental });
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
