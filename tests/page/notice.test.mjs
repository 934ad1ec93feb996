// What the page says when a tool's data could not be read, what it shows for a
// tool with no data, and the notice after the web process was restarted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, TOOLS, ALL_KEYS, cardNodes, statLine } from './harness.mjs';

const openPage = sharedBrowser();

// The figures a damaged database leaves behind: every field at its default.
const DEFAULTS = fullRecord({
  expenses_month: 0, paid_month: 0, profit_month: 0, outstanding: 0, stock_value: 0,
  overdue_count: 0, unpaid_count: 0, open_quotes: 0, low_count: 0, out_count: 0,
  followups_due: 0, contacts: 0,
});

function readMarks(page) {
  return page.evaluate(() => ({
    notice: [...document.querySelectorAll('#notice > p')].map((p) => p.textContent),
    status: document.querySelector('.greet .status').textContent,
    tiles: [...document.querySelectorAll('.pulse .tile__n')].map((el) => el.textContent),
    stats: [...document.querySelectorAll('.tcard__stat')].map((el) => el.textContent),
    chips: [...document.querySelectorAll('.attn > .achip')].map((el) => el.textContent),
  }));
}

// Loads a new answer through the page's own load().
async function show(view, { summary, unread = [], extra = {} }) {
  await view.page.evaluate(async (answer) => {
    Object.assign(window.__fake, answer);
    await (await import('./bridge.js')).load();
  }, { summary, unread, extra });
}

const NR = '— not read';
const NT = '— not tracked';
// Every card's stat line at the defaults, in card order, with the given tools' lines
// as not read and any other line given by key.
const cards = (unreadKeys = [], lines = {}) => TOOLS.map((tool) => {
  if (unreadKeys.includes(tool.key)) return NR;
  if (Object.hasOwn(lines, tool.key)) return lines[tool.key];
  return statLine(tool, DEFAULTS);
});
const CHECK = (name) => `Open ${name} to check its data; if it can't read it either, restore the file from a backup.`;
// The notice's line for an unread tool: what, why, the next step, and that the hub only reads.
const said = (name, reason, step = CHECK(name)) =>
  `${name} data couldn't be read: ${reason}. ${step} Tallowby only reads this file and never changes it.`;
const INVOICE_FIELDS = ['paid_month', 'profit_month', 'outstanding', 'unpaid_count', 'overdue_count', 'months',
  'overdue_total', 'oldest_overdue_days', 'due_soon_count', 'due_soon_total', 'periods'];

test('unread tools: one notice, their figures shown as not read, the rest as read', async (t) => {
  const cases = [
    {
      name: 'nothing unread renders as before',
      unread: [],
      notice: [],
      status: 'You\'re all caught up — nice work.',
      tiles: ['$0.00', '$0.00', '$0.00', '$0.00'],
      stats: cards(),
    },
    {
      name: 'damaged invoice database with its fields',
      unread: [{ tool: 'invoice', code: 'damaged', reason: 'the database file is damaged', fields: INVOICE_FIELDS }],
      notice: [said('Invoice', 'the database file is damaged')],
      status: 'Some figures couldn\'t be read',
      tiles: [NR, NR, '$0.00', NR],
      stats: cards(['invoice']),
    },
    {
      // A missing column costs the figure it feeds and nothing else; the counts read are shown.
      name: 'a missing CRM column costs the follow-ups only',
      summary: { contacts: 128, overdue_count: 2, low_count: 1 },
      unread: [{ tool: 'crm', reason: 'its customers table has no next_action column', fields: ['followups_due'] }],
      notice: [said('CRM', 'its customers table has no next_action column')],
      status: 'Some figures couldn\'t be read · 2 overdue invoices · 1 stock alert',
      tiles: ['$0.00', '$0.00', '$0.00', '$0.00'],
      stats: cards([], { crm: '128 contacts' }),
      chips: ['2 overdue invoices', '1 low / out of stock · 1 low · 0 out'],
    },
    {
      name: 'one invoice figure not read leaves the others',
      summary: { paid_month: 6320, profit_month: 6320 },
      unread: [{ tool: 'invoice', reason: '2 amounts in its invoices table aren\'t numbers', fields: ['outstanding'] }],
      notice: [said('Invoice', '2 amounts in its invoices table aren\'t numbers')],
      status: 'Some figures couldn\'t be read',
      tiles: ['$6,320.00', '$6,320.00', '$0.00', NR],
      stats: cards(['invoice']),
    },
    {
      name: 'expenses and CRM, in the order given',
      unread: [{ tool: 'expenses', code: 'busy', reason: 'the database is busy (another program is writing to it)',
        fields: ['expenses_month', 'profit_month', 'months', 'last_month_to_date', 'periods'] },
      { tool: 'crm', code: 'no_permission', reason: 'you don\'t have permission to read it',
        fields: ['followups_due', 'contacts'] }],
      notice: [said('Expenses', 'the database is busy (another program is writing to it)',
        'The figures come back once the other program has finished with it.'),
      said('CRM', 'you don\'t have permission to read it',
        'Check that your user account may read this file and its folder.')],
      status: 'Some figures couldn\'t be read',
      tiles: [NR, '$0.00', NR, '$0.00'],
      stats: cards(['crm', 'expenses']),
    },
    {
      name: 'quotes and inventory touch only their cards',
      unread: [{ tool: 'quotes', code: 'too_slow', reason: 'reading it took too long', fields: ['open_quotes'] },
        { tool: 'inventory', code: 'not_tallowby', reason: 'the database is not a Tallowby database',
          fields: ['stock_value', 'low_count', 'out_count'] }],
      notice: [said('Quotes', 'reading it took too long',
        'A large file can take longer than Tallowby waits: try Refresh when the computer is less busy.'),
        said('Inventory', 'the database is not a Tallowby database')],
      status: 'Some figures couldn\'t be read',
      tiles: ['$0.00', '$0.00', '$0.00', '$0.00'],
      stats: cards(['quotes', 'inventory']),
    },
    {
      // The advice follows the code, never the words: reworded words keep it, and
      // words that read like another cause do not borrow that cause's advice.
      name: 'advice by code, words as given',
      unread: [{ tool: 'expenses', code: 'busy', reason: 'another program holds it', fields: ['expenses_month', 'periods'] },
        { tool: 'crm', code: 'damaged', reason: 'the database is busy, or so it says', fields: ['contacts'] },
        { tool: 'quotes', reason: 'you don\'t have permission to read it', fields: ['open_quotes'] }],
      notice: [said('Expenses', 'another program holds it',
        'The figures come back once the other program has finished with it.'),
      said('CRM', 'the database is busy, or so it says'),
      said('Quotes', 'you don\'t have permission to read it')],
      status: 'Some figures couldn\'t be read',
      tiles: [NR, '$0.00', NR, '$0.00'],
      stats: cards(['expenses', 'crm', 'quotes']),
    },
    {
      // A reason is shown as text; a key the page does not know is named as it came.
      name: 'hostile texts stay text',
      unread: [{ tool: '<i>x</i>', reason: '<img src=x onerror="window.__pwned=1">', fields: '<b>' }],
      notice: [said('<i>x</i>', '<img src=x onerror="window.__pwned=1">')],
      status: 'Some figures couldn\'t be read',
      tiles: ['$0.00', '$0.00', '$0.00', '$0.00'],
      stats: cards(),
    },
  ];
  const view = await openPage({ summary: DEFAULTS });
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await show(view, { summary: { ...DEFAULTS, ...c.summary }, unread: c.unread, extra: { absent: [] } });
        const marks = await readMarks(view.page);
        assert.deepEqual(marks, {
          notice: c.notice, status: c.status, tiles: c.tiles, stats: c.stats, chips: c.chips ?? [],
        });
        const injected = await view.page.evaluate(() => document.querySelectorAll('#notice *:not(p), #content img, #content i').length);
        assert.equal(injected, 0);
      });
    }
  } finally {
    await view.close();
  }
});

test('absent databases: figures that would be a guess say "not tracked"', async (t) => {
  const OTHERS = ALL_KEYS.filter((key) => key !== 'invoice');
  const ONLY_INVOICE = fullRecord({
    ...Object.fromEntries(OTHERS.map((key) => ['has_' + key, false])), installed_count: 1,
    expenses_month: 0, profit_month: 6320, stock_value: 0, open_quotes: 0, contacts: 0, followups_due: 0,
    low_count: 0, out_count: 0,
  });
  const cases = [
    {
      name: 'only Invoice set up: no profit, no spent',
      summary: ONLY_INVOICE,
      absent: OTHERS,
      tiles: [NT, '$6,320.00', NT, '$2,150.75'],
      stats: TOOLS.map((tool) => (tool.key === 'invoice' ? '$2,150.75 outstanding' : 'Not installed')),
    },
    {
      name: 'only Expenses set up: no money in, no outstanding, no profit',
      summary: fullRecord({ paid_month: 0, outstanding: 0, overdue_count: 0, profit_month: -1840.5 }),
      absent: ['invoice'],
      tiles: [NT, NT, '$1,840.50', NT],
      stats: TOOLS.map((tool) => (tool.key === 'invoice' ? NT : statLine(tool, fullRecord()))),
    },
    {
      // The tool is there but has never written its database: its card says so, not "0 open".
      name: 'installed tools without a database',
      summary: fullRecord({ open_quotes: 0, contacts: 0, followups_due: 0 }),
      absent: ['quotes', 'crm'],
      tiles: ['$4,479.50', '$6,320.00', '$1,840.50', '$2,150.75'],
      stats: TOOLS.map((tool) => (['quotes', 'crm'].includes(tool.key) ? NT : statLine(tool, fullRecord()))),
    },
    {
      name: 'not read wins over not tracked',
      summary: ONLY_INVOICE,
      absent: OTHERS,
      unread: [{ tool: 'invoice', reason: 'the database file is damaged', fields: INVOICE_FIELDS }],
      tiles: [NR, NR, NT, NR],
      stats: TOOLS.map((tool) => (tool.key === 'invoice' ? NR : 'Not installed')),
    },
  ];
  const view = await openPage({ summary: DEFAULTS });
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await show(view, { summary: c.summary, unread: c.unread, extra: { absent: c.absent } });
        const marks = await readMarks(view.page);
        assert.deepEqual([marks.tiles, marks.stats], [c.tiles, c.stats]);
        // A figure that is not a fact carries no colour of a good or a bad month.
        const coloured = await view.page.$$eval('.pulse .tile__n--none', (els) =>
          els.filter((el) => el.matches('.green, .red')).length);
        assert.equal(coloured, 0);
      });
    }
  } finally {
    await view.close();
  }
});

test('"not read" is drawn in the notice\'s colours and "not tracked" quietly, both as visible words', async () => {
  const view = await openPage({
    summary: fullRecord(),
    unread: [{ tool: 'invoice', reason: 'the database file is damaged', fields: ['paid_month', 'periods'] }],
    extra: { absent: ['expenses'] },
  });
  try {
    const look = await view.page.evaluate(() => {
      const colours = (el) => {
        const style = getComputedStyle(el);
        return [style.color, style.backgroundColor, style.borderTopColor];
      };
      const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility === 'visible'
        && parseFloat(getComputedStyle(el).fontSize) >= 11;
      const unread = document.querySelector('.pulse .why--unread');
      const absent = document.querySelector('.pulse .why--absent');
      return {
        notice: colours(document.getElementById('notice')),
        unread: colours(unread),
        absent: getComputedStyle(absent).color,
        words: [unread.textContent, absent.textContent],
        visible: [visible(unread), visible(absent)],
        tooltips: document.querySelectorAll('#content [title]').length,
      };
    });
    assert.deepEqual(look.unread, look.notice);
    assert.deepEqual(look.words, ['not read', 'not tracked']);
    assert.deepEqual(look.visible, [true, true]);
    assert.equal(look.absent, 'rgb(95, 102, 118)');
    assert.equal(look.tooltips, 0, 'nothing is said only in a tooltip');
  } finally {
    await view.close();
  }
});

test('the notice is a live region that is only rewritten when what it says changes', async () => {
  const view = await openPage({ summary: fullRecord() });
  try {
    const region = await view.page.$eval('#notice', (el) =>
      [el.getAttribute('role'), el.getAttribute('aria-live'), el.getAttribute('aria-atomic'), el.textContent]);
    assert.deepEqual(region, ['status', 'polite', 'true', '']);
    // Count what is written into it over a few loads.
    await view.page.evaluate(() => {
      window.__noticeWrites = 0;
      new MutationObserver((records) => { window.__noticeWrites += records.length; })
        .observe(document.getElementById('notice'), { childList: true, subtree: true, characterData: true });
    });
    const damaged = [{ tool: 'invoice', reason: 'the database file is damaged', fields: ['outstanding'] }];
    const writes = [];
    for (const list of [damaged, damaged, damaged, [], []]) {
      await view.page.evaluate(async (u) => {
        window.__fake.unread = u;
        window.__noticeWrites = 0;
        await (await import('./bridge.js')).load();
        await new Promise((resolve) => setTimeout(resolve, 0));
      }, list);
      writes.push(await view.page.evaluate(() => window.__noticeWrites > 0));
    }
    assert.deepEqual(writes, [true, false, false, true, false]);
    assert.equal(await view.page.locator('#notice').ariaSnapshot(), '- status');
  } finally {
    await view.close();
  }
});

test('a first run shows a welcome and every tool to get, and no figure', async (t) => {
  const ALL = ALL_KEYS;
  const cases = [
    { name: 'no tool and no database', summary: {}, absent: ALL, welcome: true },
    // Something is there, so it is no longer a first run; with nothing saved anywhere the
    // money is one "getting started" block, not a row of "not tracked" marks.
    { name: 'a tool installed without data', summary: { has_crm: true, installed_count: 1 }, absent: ALL, welcome: false,
      start: true },
    { name: 'every tool installed without data', summary: fullRecord(), absent: ALL, welcome: false, start: true },
    { name: 'data left by a removed tool', summary: {}, absent: ALL.slice(1), welcome: false },
    { name: 'a native side that does not say what is absent', summary: {}, absent: undefined, welcome: false },
  ];
  const view = await openPage({ summary: {} });
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await show(view, { summary: c.summary, extra: { absent: c.absent } });
        const shown = await view.page.evaluate(() => ({
          status: document.querySelector('.greet .status').textContent,
          welcome: document.querySelector('.welcome:not(.start)')?.textContent ?? null,
          start: document.querySelector('.start')?.textContent ?? null,
          pulse: !!document.querySelector('.pulse'),
          gets: [...document.querySelectorAll('.tcard .btn-get')].map((b) => b.getAttribute('aria-label')),
          text: document.getElementById('content').textContent,
        }));
        assert.equal(shown.welcome !== null, c.welcome);
        assert.equal(shown.pulse, !c.welcome && !c.start);
        assert.equal(shown.start !== null, c.start === true);
        if (c.start) {
          assert.match(shown.start, /^Getting started.*Start with “New /);
          assert.ok(!shown.text.split('Your tools')[0].includes('not tracked'), shown.text);
        }
        if (c.welcome) {
          assert.equal(shown.status, 'Welcome to Tallowby — your whole business on one page.');
          assert.match(shown.welcome, /^Your business at a glance.*It only reads their data/);
          assert.deepEqual(shown.gets, cardNodes([]).filter((node) => node.startsWith('button '))
            .map((node) => node.slice('button '.length)));
          assert.ok(!shown.text.includes('$0.00'), shown.text);
          assert.ok(!shown.text.includes('all caught up'), shown.text);
        }
      });
    }
  } finally {
    await view.close();
  }
});

test('a load that gets no snapshot shows nothing as a fact', async (t) => {
  const cases = [
    { name: 'refused', error: 'unknown path', notice: 'Your business data couldn\'t be read: unknown path' },
    { name: 'no summary in the answer', summary: null, notice: 'Your business data couldn\'t be read' },
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await view.page.evaluate(async ({ summary, error }) => {
          window.__fake.summary = summary;
          window.__fake.summaryError = error;
          await (await import('./bridge.js')).load();
        }, { summary: c.summary, error: c.error });
        const marks = await readMarks(view.page);
        assert.deepEqual([marks.notice, marks.status, marks.tiles], [[c.notice], 'Some figures couldn\'t be read',
          [NR, NR, NR, NR]]);
        assert.equal(await view.page.$eval('#updated', (el) => el.textContent), 'Not updated');
      });
    }
  } finally {
    await view.close();
  }
});

// Before any snapshot the page knows no tools: the notice, and no cards to guess at.
test('a failed first load shows the notice and no cards; the next good one draws them', async () => {
  const view = await openPage({ summaryError: 'unknown path', drawn: '#content .greet' });
  try {
    const shown = () => view.page.evaluate(() => ({
      notice: document.getElementById('notice').textContent,
      cards: document.querySelectorAll('.tcard').length,
      suite: document.querySelectorAll('.os').length,
      pills: document.querySelectorAll('.qpill').length,
    }));
    assert.deepEqual(await shown(), {
      notice: 'Your business data couldn\'t be read: unknown path', cards: 0, suite: 0, pills: 0,
    });
    assert.ok(view.consoleErrors.some((line) => line.includes('unknown path')));
    await view.page.evaluate(async () => {
      window.__fake.summaryError = undefined;
      window.__fake.summary = { has_crm: true, installed_count: 1 };
      await (await import('./bridge.js')).load();
    });
    assert.deepEqual(await shown(), { notice: '', cards: TOOLS.length, suite: 1, pills: 1 });
    assert.deepEqual((await view.calls()).map((c) => c.command), ['get_dashboard', 'get_dashboard']);
  } finally {
    await view.close();
  }
});

test('after a restart the page says so once, after drawing, and forgets the mark', async () => {
  const view = await openPage({ summary: fullRecord(), hash: '#recovered' });
  try {
    await view.page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    const shown = await view.page.evaluate(() => ({
      toast: document.getElementById('toast').textContent,
      hash: location.hash,
      href: location.href,
      drawn: !!document.querySelector('#content .pulse'),
    }));
    assert.equal(shown.toast, 'The dashboard was restarted after a problem');
    assert.equal(shown.hash, '');
    assert.ok(shown.href.endsWith('/index.html'), shown.href);
    assert.ok(shown.drawn);

    // Later loads, and a reload of the page, say nothing.
    await view.page.evaluate(async () => {
      document.getElementById('toast').textContent = '';
      await (await import('./bridge.js')).load();
    });
    assert.equal(await view.page.$eval('#toast', (el) => el.textContent), '');
    await view.page.reload();
    await view.page.waitForSelector('#content .os');
    await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await view.page.$eval('#toast', (el) => el.textContent), '');
  } finally {
    await view.close();
  }
});
