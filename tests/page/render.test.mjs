// The dashboard drawn from a snapshot: every section, the failure drawing,
// escaping of snapshot texts, and the reload triggers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer, launchBrowser, openDashboard, fullRecord, texts, ALL_KEYS, TOOLS, activeWords, cardRows, quickNodes,
  statLine,
} from './harness.mjs';

// The page runs in a zone away from UTC so a greeting read from the UTC hour fails.
const ZONE = 'Asia/Kolkata';
const localTime = (hour, minute) =>
  Date.parse(`2026-03-10T${String(hour).padStart(2, '0')}:${String(minute).padStart(2, '0')}:00+05:30`);
const MORNING = localTime(9, 30);

let server;
let browser;
let view;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  view = await openDashboard(browser, server.url, {
    summary: fullRecord(),
    timezoneId: ZONE,
    clock: (clock) => clock.setFixedTime(MORNING),
  });
});

after(async () => {
  await view?.close();
  await browser?.close();
  await server?.close();
});

// Loads `record` (or a rejection) through the page's own load() and waits for the render.
async function show(record, { error } = {}) {
  await view.page.evaluate(async ({ record, error }) => {
    window.__fake.summary = record;
    window.__fake.summaryError = error;
    await (await import('./bridge.js')).load();
  }, { record, error });
}

function readDashboard(page) {
  return page.evaluate(() => {
    const one = (sel) => document.querySelector(sel);
    const all = (sel) => [...document.querySelectorAll(sel)];
    const sell = one('.os__sell');
    return {
      layout: [...document.getElementById('content').children].map((el) => el.className),
      sections: all('.section-label').map((el) => el.textContent),
      heading: one('.greet h1').textContent,
      avatar: one('.greet-row > .tb-logo').textContent,
      status: one('.greet .status').textContent,
      statusClass: one('.greet .status').className,
      statusRed: all('.greet .status span').map((el) => [el.textContent, getComputedStyle(el).color]),
      pills: all('.quick > .qpill').map((el) => el.textContent),
      figures: all('.pulse > .tile > .tile__n').map((el) => [el.textContent, el.className]),
      labels: all('.pulse > .tile > .tile__l').map((el) => el.textContent),
      chips: all('.attn > .achip').map((el) => [el.className, el.querySelector('.big').textContent, el.textContent]),
      cards: all('.tools > .tcard').map((el) => [
        el.className,
        el.querySelector('.tcard__top > .tcard__ic').textContent,
        el.querySelector('.tcard__nm').textContent,
        el.querySelector('.tcard__stat').textContent,
        el.querySelector('button.tcard__btn').className,
        el.querySelector('button.tcard__btn').textContent,
      ]),
      progress: [one('.os__row > .os__t').textContent, one('.os__row > .os__c').textContent,
        one('.os__bar > .os__fill').style.width],
      sell: sell && [sell.querySelector('.t').firstChild.textContent, sell.querySelector('.t > small').textContent,
        sell.querySelector('button.btn-bundle').textContent],
    };
  });
}

const EMPTY_DRAWING = {
  layout: ['greet-row', 'section-label', 'periods', 'pulse', 'section-label', 'tools', 'os'],
  sections: ['Money pulse', 'Your tools'],
  // No name yet: the greeting alone, not "Good morning, there".
  heading: 'Good morning',
  avatar: 'T',
  status: 'You\'re all caught up — nice work.',
  statusClass: 'status',
  statusRed: [],
  pills: [],
  // No profit is neither a gain nor a loss.
  figures: [['$0.00', 'tile__n'], ['$0.00', 'tile__n green'], ['$0.00', 'tile__n'], ['$0.00', 'tile__n']],
  labels: ['Profit this month', 'Money in · paid invoices', 'Spent', 'Outstanding'],
  chips: [],
  cards: cardRows([]),
  // No tool active: an empty bar.
  progress: ['Your business, in one system', activeWords(0), '0%'],
  sell: ['Complete your business OS',
    `${TOOLS.length} more tools to unlock the full picture — save with the bundle.`, 'Get the bundle'],
};

test('a full snapshot draws every section', async () => {
  await show(fullRecord());
  assert.deepEqual(await readDashboard(view.page), {
    layout: ['greet-row', 'quick', 'section-label', 'periods', 'pulse', 'section-label', 'attn', 'section-label', 'tools', 'os'],
    sections: ['Money pulse', 'Needs attention', 'Your tools'],
    heading: 'Good morning, Brightside Bakery',
    avatar: 'B',
    status: '2 overdue invoices · 4 follow-ups due · 2 stock alerts',
    statusClass: 'status alert',
    statusRed: [['2 overdue invoices', 'rgb(185, 28, 28)']],
    pills: quickNodes().map((node) => node.replace(/^button /, '+ ')),
    figures: [['$4,479.50', 'tile__n green'], ['$6,320.00', 'tile__n green'], ['$1,840.50', 'tile__n'],
      ['$2,150.75', 'tile__n']],
    labels: ['Profit this month', 'Money in · paid invoices', 'Spent', 'Outstanding'],
    chips: [
      ['achip achip--alert', '2', '2 overdue invoices'],
      ['achip achip--warn', '2', '2 low / out of stock · 1 low · 1 out'],
      ['achip achip--warn', '4', '4 follow-ups due'],
    ],
    cards: cardRows(ALL_KEYS, (tool) => statLine(tool, fullRecord())),
    progress: ['Your business, in one system', activeWords(TOOLS.length), '100%'],
    sell: null,
  });
  const extras = await view.page.evaluate(() => ({
    sub: document.querySelector('.tile__span .sub').textContent,
    avatar: (({ width, height }) => [width, height])(document.querySelector('.greet-row > .tb-logo').getBoundingClientRect()),
    pillParts: [...document.querySelector('.qpill').childNodes].map((n) => n.className ?? n.textContent),
  }));
  assert.deepEqual(extras, {
    sub: '2 overdue',
    avatar: [46, 46],
    pillParts: ['plus', ' New invoice'],
  });
});

// No snapshot at all after a full one: nothing is known, so no figure and no "all
// caught up"; the cards keep the tools the last snapshot had and say their figure
// could not be read, not "Not installed".
const FAILED_DRAWING = {
  ...EMPTY_DRAWING,
  status: 'Some figures couldn\'t be read',
  figures: Array(4).fill(['— not read', 'tile__n tile__n--none']),
  cards: cardRows(ALL_KEYS, () => '— not read'),
  progress: ['Your business, in one system', activeWords(TOOLS.length), '100%'],
  sell: null,
};

test('an empty, absent or failed snapshot draws the empty dashboard', async (t) => {
  const cases = [
    { name: 'rejected', error: 'unknown path', logged: 'unknown path', failed: true },
    { name: 'resolves null', record: null, failed: true },
    { name: 'resolves nothing', record: undefined, failed: true },
    { name: 'empty record', record: {} },
    { name: 'non-object', record: 'surprise', failed: true },
    // Null is what the encoder writes for a sum that isn't finite: not read, never a zero.
    { name: 'every field null', record: Object.fromEntries(Object.keys(fullRecord()).map((k) => [k, null])),
      figures: Array(4).fill(['— not read', 'tile__n tile__n--none']) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await show(fullRecord());
      view.consoleErrors.length = 0;
      await show(c.record, { error: c.error });
      const expected = structuredClone(c.failed ? FAILED_DRAWING : EMPTY_DRAWING);
      if (c.figures) expected.figures = c.figures;
      assert.deepEqual(await readDashboard(view.page), expected);
      if (c.logged) assert.ok(view.consoleErrors.some((line) => line.includes(c.logged)), view.consoleErrors.join('\n'));
    });
  }
});

test('status line, stock and overdue notes follow the counts', async (t) => {
  const cases = [
    {
      counts: { overdue_count: 1, followups_due: 1, low_count: 1, out_count: 0 },
      status: '1 overdue invoice · 1 follow-up due · 1 stock alert', alert: true,
      chips: [['achip achip--alert', '1', '1 overdue invoice'], ['achip achip--warn', '1', '1 low / out of stock · 1 low · 0 out'],
        ['achip achip--warn', '1', '1 follow-up due']],
      outstanding: 'now · 1 overdue',
    },
    {
      counts: { overdue_count: 2, followups_due: 2, low_count: 1, out_count: 1 },
      status: '2 overdue invoices · 2 follow-ups due · 2 stock alerts', alert: true,
      chips: [['achip achip--alert', '2', '2 overdue invoices'], ['achip achip--warn', '2', '2 low / out of stock · 1 low · 1 out'],
        ['achip achip--warn', '2', '2 follow-ups due']],
      outstanding: 'now · 2 overdue',
    },
    {
      counts: { overdue_count: 0, followups_due: 0, low_count: 0, out_count: 3 },
      status: '3 stock alerts', alert: false,
      chips: [['achip achip--warn', '3', '3 low / out of stock · 0 low · 3 out']],
      outstanding: 'now',
    },
    {
      counts: { overdue_count: 0, followups_due: 1, low_count: 0, out_count: 0 },
      status: '1 follow-up due', alert: false,
      chips: [['achip achip--warn', '1', '1 follow-up due']],
      outstanding: 'now',
    },
    {
      // A negative count is still non-zero, so it is listed, but only a positive one turns the line red.
      counts: { overdue_count: -1, followups_due: 0, low_count: 0, out_count: 0 },
      status: '-1 overdue invoices', alert: false, red: 1,
      chips: [['achip achip--alert', '-1', '-1 overdue invoices']],
      outstanding: 'now · -1 overdue',
    },
    {
      counts: { overdue_count: 0, followups_due: 0, low_count: 0, out_count: 0 },
      status: 'You\'re all caught up — nice work.', alert: false, chips: [], outstanding: 'now',
    },
  ];
  for (const c of cases) {
    await t.test(c.status, async () => {
      await show(fullRecord(c.counts));
      const drawn = await readDashboard(view.page);
      assert.equal(drawn.status, c.status);
      assert.equal(drawn.statusClass, c.alert ? 'status alert' : 'status');
      assert.equal(drawn.statusRed.length, c.red ?? (c.alert ? 1 : 0));
      assert.deepEqual(drawn.chips, c.chips);
      assert.equal(drawn.sections.includes('Needs attention'), c.chips.length > 0);
      assert.equal(drawn.layout.includes('attn'), c.chips.length > 0);
      assert.equal(await view.page.textContent('.pulse > .tile:nth-child(4) .tile__span'), c.outstanding);
      const color = await view.page.$eval('.greet .status', (el) => getComputedStyle(el).color);
      assert.equal(color, c.alert ? 'rgb(185, 28, 28)' : 'rgb(95, 102, 118)');
    });
  }
});

test('profit figure colour by sign, null and absence', async (t) => {
  const GREEN = 'rgb(21, 128, 61)';
  const RED = 'rgb(220, 38, 38)';
  const INK = 'rgb(15, 21, 37)';
  // [name, money in, spent, figure, colour]
  const cases = [
    ['zero: neither a gain nor a loss', 100, 100, ['$0.00', 'tile__n'], INK],
    ['gain', 112.5, 100, ['$12.50', 'tile__n green'], GREEN],
    ['loss', 50, 100, ['-$50.00', 'tile__n red'], RED],
    ['null: a sum that is not a finite number is not read', null, 100, ['— not read', 'tile__n tile__n--none'], null],
    ['money in missing: none came in', undefined, 100, ['-$100.00', 'tile__n red'], RED],
  ];
  for (const [name, moneyIn, spent, figure, colour] of cases) {
    await t.test(name, async () => {
      const record = fullRecord({ paid_month: moneyIn, expenses_month: spent });
      if (moneyIn === undefined) delete record.paid_month;
      await show(record);
      const drawn = await readDashboard(view.page);
      assert.deepEqual(drawn.figures[0], figure);
      const color = await view.page.$eval('.tile__n', (el) => getComputedStyle(el).color);
      if (colour) assert.equal(color, colour);
    });
  }
});

test('suite progress and cross-sell follow installed_count; cards follow the flags', async (t) => {
  const all = TOOLS.length;
  const cases = TOOLS.map((_, n) => n).concat(all).map((n) => ({
    n,
    width: `${Math.round((n / all) * 100)}%`,
    more: n === all ? null : `${all - n} more tool${all - n === 1 ? '' : 's'}`,
  }));
  for (const c of cases) {
    await t.test(`${c.n} installed`, async () => {
      // Only Quotes is flagged: the count and the cards are deliberately not reconciled.
      await show({ has_quotes: true, open_quotes: 7, installed_count: c.n });
      const drawn = await readDashboard(view.page);
      assert.deepEqual(drawn.progress, ['Your business, in one system', activeWords(c.n), c.width]);
      assert.deepEqual(drawn.sell, c.more && ['Complete your business OS',
        `${c.more} to unlock the full picture — save with the bundle.`, 'Get the bundle']);
      assert.deepEqual(drawn.pills, ['+ New quote']);
      assert.deepEqual(drawn.cards.map((card) => card[0]),
        TOOLS.map((tool) => (tool.key === 'quotes' ? 'tcard' : 'tcard tcard--off')));
      assert.equal(drawn.cards[TOOLS.findIndex((tool) => tool.key === 'quotes')][3], '7 open');
    });
  }
});

test('greeting word follows the local hour at each render', async (t) => {
  const cases = [
    [0, 0, 'Good morning'],
    [11, 59, 'Good morning'],
    [12, 0, 'Good afternoon'],
    [17, 59, 'Good afternoon'],
    [18, 0, 'Good evening'],
    [23, 59, 'Good evening'],
  ];
  try {
    for (const [hour, minute, word] of cases) {
      await t.test(`${hour}:${String(minute).padStart(2, '0')}`, async () => {
        await view.page.clock.setFixedTime(localTime(hour, minute));
        await show({ business_name: 'Ada' });
        assert.equal((await readDashboard(view.page)).heading, `${word}, Ada`);
      });
    }
  } finally {
    await view.page.clock.setFixedTime(MORNING);
  }
});

test('snapshot texts are shown literally and never become markup', async (t) => {
  const attack = '<img src=x onerror="window.__pwned=1">';
  const cases = [
    { name: 'markup in the name', record: { business_name: attack }, heading: `Good morning, ${attack}`, avatar: 'I' },
    { name: 'entities in the name', record: { business_name: '&amp; Sons & Co' },
      heading: 'Good morning, &amp; Sons & Co', avatar: 'A' },
    { name: 'script in the name', record: { business_name: '<script>window.__pwned=1</script>' },
      heading: 'Good morning, <script>window.__pwned=1</script>', avatar: 'S' },
    { name: 'accented first letter', record: { business_name: 'émile & fils' }, heading: 'Good morning, émile & fils', avatar: 'É' },
    // The avatar is the first letter or digit of the name, whatever comes before it.
    { name: 'emoji before the first letter', record: { business_name: '🍞 Loaf' }, heading: 'Good morning, 🍞 Loaf', avatar: 'L' },
    { name: 'a tag around the name', record: { business_name: '<b>x</b>' }, heading: 'Good morning, <b>x</b>', avatar: 'B' },
    { name: 'a digit first', record: { business_name: '“7 Days” Deli' }, heading: 'Good morning, “7 Days” Deli', avatar: '7' },
    { name: 'no letter or digit at all', record: { business_name: '— ✓ —' }, heading: 'Good morning, — ✓ —', avatar: 'T' },
    { name: 'markup as currency', record: { currency: attack, paid_month: 5 }, money: `${attack}\u00a05.00` },
    { name: 'ampersand currency', record: { currency: '&', paid_month: 5 }, money: '&\u00a05.00' },
    { name: 'markup in number fields', record: {
      overdue_count: attack, followups_due: '<b>1</b>', low_count: attack, contacts: attack, open_quotes: attack,
      installed_count: `3%"><img src=x onerror="window.__pwned=1">`, has_crm: true, has_quotes: true,
      profit_month: attack, paid_month: '<b>2</b>', stock_value: attack, has_inventory: true,
    }, numbers: ['NaN open', '$NaN in stock at cost', 'NaN contacts'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await show(c.record);
      const drawn = await readDashboard(view.page);
      if (c.heading) assert.equal(drawn.heading, c.heading);
      if (c.avatar) assert.equal(drawn.avatar, c.avatar);
      if (c.money) assert.equal(drawn.figures[1][0], c.money);
      await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      const injected = await view.page.evaluate(() => ({
        elements: document.querySelectorAll('#content img, #content script, #content b').length,
        pwned: window.__pwned,
      }));
      assert.deepEqual(injected, { elements: 0, pwned: undefined });
      if (c.numbers) assert.deepEqual(drawn.cards.map((card) => card[3]).slice(1, 4), c.numbers);
    });
  }
});
