// What the page says when a tool's data could not be read, how it asks for the
// dashboard (and falls back on an older native side), and the notice after the
// web process was restarted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord } from './harness.mjs';

const openPage = sharedBrowser();

// The figures a damaged database leaves behind: every field at its default.
const DEFAULTS = fullRecord({
  expenses_month: 0, paid_month: 0, profit_month: 0, outstanding: 0, stock_value: 0,
  overdue_count: 0, unpaid_count: 0, open_quotes: 0, low_count: 0, out_count: 0,
  followups_due: 0, contacts: 0,
});

function readMarks(page) {
  return page.evaluate(() => ({
    notice: [...document.querySelectorAll('#content > .notice > p')].map((p) => p.textContent),
    noticeBeforePulse: (() => {
      const kids = [...document.getElementById('content').children].map((el) => el.className);
      return kids.indexOf('notice') === -1 || kids.indexOf('notice') < kids.indexOf('pulse');
    })(),
    // [figure class, whether it carries the not-read tag, its colour]
    tiles: [...document.querySelectorAll('.pulse .tile__n')].map((el) => [
      el.className, !!el.querySelector('.unread-tag'), getComputedStyle(el).color]),
    stats: [...document.querySelectorAll('.tcard__stat')].map((el) => !!el.querySelector('.unread-tag')),
  }));
}

const MUTED = 'rgb(95, 102, 118)';
const GREEN = 'rgb(22, 163, 74)';
const INK = 'rgb(15, 21, 37)';

test('unread tools: one notice above the money pulse and their figures marked as not read', async (t) => {
  const cases = [
    {
      name: 'nothing unread renders as before',
      unread: [],
      notice: [],
      tiles: [['tile__n green', false, GREEN], ['tile__n green', false, GREEN], ['tile__n', false, INK],
        ['tile__n', false, INK]],
      stats: [false, false, false, false, false],
    },
    {
      name: 'damaged invoice database',
      unread: [{ tool: 'invoice', reason: 'the database file is damaged' }],
      notice: ['Invoice data couldn\'t be read: the database file is damaged'],
      tiles: [['tile__n unread', true, MUTED], ['tile__n unread', true, MUTED], ['tile__n', false, INK],
        ['tile__n unread', true, MUTED]],
      stats: [true, false, false, false, false],
    },
    {
      name: 'expenses and CRM, in the order given',
      unread: [{ tool: 'expenses', reason: 'the database is busy (another program is writing to it)' },
        { tool: 'crm', reason: 'you don\'t have permission to read it' }],
      notice: ['Expenses data couldn\'t be read: the database is busy (another program is writing to it)',
        'CRM data couldn\'t be read: you don\'t have permission to read it'],
      tiles: [['tile__n unread', true, MUTED], ['tile__n green', false, GREEN], ['tile__n unread', true, MUTED],
        ['tile__n', false, INK]],
      stats: [false, false, false, true, true],
    },
    {
      name: 'quotes and inventory touch only their cards',
      unread: [{ tool: 'quotes', reason: 'reading it took too long' },
        { tool: 'inventory', reason: 'the database is not a Tallowby database' }],
      notice: ['Quotes data couldn\'t be read: reading it took too long',
        'Inventory data couldn\'t be read: the database is not a Tallowby database'],
      tiles: [['tile__n green', false, GREEN], ['tile__n green', false, GREEN], ['tile__n', false, INK],
        ['tile__n', false, INK]],
      stats: [false, true, true, false, false],
    },
    {
      // A reason is shown as text; a key the page does not know is named as it came.
      name: 'hostile texts stay text',
      unread: [{ tool: '<i>x</i>', reason: '<img src=x onerror="window.__pwned=1">' }],
      notice: ['<i>x</i> data couldn\'t be read: <img src=x onerror="window.__pwned=1">'],
      tiles: [['tile__n green', false, GREEN], ['tile__n green', false, GREEN], ['tile__n', false, INK],
        ['tile__n', false, INK]],
      stats: [false, false, false, false, false],
    },
  ];
  const view = await openPage({ summary: DEFAULTS });
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await view.page.evaluate(async (list) => {
          window.__fake.unread = list;
          await load();
        }, c.unread);
        const marks = await readMarks(view.page);
        assert.deepEqual(marks, { notice: c.notice, noticeBeforePulse: true, tiles: c.tiles, stats: c.stats });
        assert.equal(await view.page.evaluate(() => document.querySelectorAll('#content img, #content i').length), 0);
      });
    }
  } finally {
    await view.close();
  }
});

test('a not-read figure is read out as such, and a tool that is not installed has no stat to mark', async () => {
  const view = await openPage({
    summary: fullRecord({ has_inventory: false, installed_count: 4 }),
    unread: [{ tool: 'inventory', reason: 'the database file is damaged' },
      { tool: 'invoice', reason: 'the database file is damaged' }],
  });
  try {
    const tree = await view.page.locator('.pulse .tile').nth(1).ariaSnapshot();
    assert.match(tree, /Money in[\s\S]*\$6,320\.00[\s\S]*img "not read"/);
    assert.equal(await view.page.$eval('.tools > .tcard:nth-child(3) .tcard__stat', (el) => el.textContent),
      'Not installed');
    assert.equal(await view.page.$eval('.tools > .tcard:nth-child(1) .tcard__stat .unread-tag',
      (el) => el.title), 'Not read');
  } finally {
    await view.close();
  }
});

test('an older native side without get_dashboard: the page asks for the summary from then on', async () => {
  const view = await openPage({ summary: fullRecord(), dashboardMissing: true });
  try {
    assert.ok((await view.page.$eval('.greet h1', (el) => el.textContent)).endsWith(', Brightside Bakery'));
    await view.page.evaluate(() => load());
    const commands = (await view.calls()).map((c) => c.command);
    assert.deepEqual(commands, ['get_dashboard', 'get_summary', 'get_summary']);
    assert.equal(await view.page.$$eval('.notice', (els) => els.length), 0);
    assert.deepEqual(view.consoleErrors, []);
  } finally {
    await view.close();
  }
});

test('a refusal of get_dashboard is not taken for a missing command', async () => {
  const view = await openPage({ summaryError: 'unknown path' });
  try {
    await view.page.evaluate(() => load());
    assert.deepEqual((await view.calls()).map((c) => c.command), ['get_dashboard', 'get_dashboard']);
    assert.ok(view.consoleErrors.some((line) => line.includes('unknown path')));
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
      await load();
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
