// Development aid, not a test: draws the dashboard from realistic and extreme
// records at the default and the minimum window size and writes PNGs for a
// human to compare with the stylesheet: the figures, the not-read notice, huge
// amounts and a long name, the keyboard focus ring, the failure toast and the
// busy refresh button. With --docs it writes the README's pictures instead: the
// money pulse early in a month, the six-month chart with its amounts, and "This
// year" beside last year.
// Usage: node screenshot.mjs [output folder] | node screenshot.mjs --docs [docs folder]
import path from 'node:path';
import {
  startServer, launchBrowser, openDashboard, fullRecord, demoRecord, fullExtra, sixMonths,
} from './harness.mjs';

const outDir = process.argv[2] && process.argv[2] !== '--docs' ? process.argv[2] : '/tmp';
const sizes = [
  ['default', { width: 1120, height: 768 }],
  ['minimum', { width: 760, height: 520 }],
];
const huge = 1e15;
const records = [
  ['busy', { summary: fullRecord(), extra: fullExtra() }],
  ['only-invoice', {
    summary: fullRecord({ has_expenses: false, has_quotes: false, has_inventory: false, has_crm: false,
      installed_count: 1, expenses_month: 0, profit_month: 6320 }),
    extra: fullExtra({ absent: ['expenses', 'quotes', 'inventory', 'crm'] }),
  }],
  ['first-run', { summary: {}, extra: { absent: ['expenses', 'invoice', 'quotes', 'inventory', 'crm'] } }],
  ['unread', {
    summary: demoRecord({ paid_month: 0, outstanding: 0, overdue_count: 0, profit_month: -3383.39 }),
    unread: [{ tool: 'invoice', reason: 'the database file is damaged',
      fields: ['paid_month', 'profit_month', 'outstanding', 'unpaid_count', 'overdue_count', 'months',
        'overdue_total', 'oldest_overdue_days', 'due_soon_count', 'due_soon_total'] },
    { tool: 'crm', reason: 'its customers table has no next_action column', fields: ['followups_due'] }],
    extra: fullExtra({ absent: ['expenses'] }),
  }],
  ['huge', {
    summary: demoRecord({
      currency: 'XAF', profit_month: -huge, paid_month: huge, expenses_month: huge, outstanding: huge,
      stock_value: huge, overdue_count: huge, business_name: 'Maple and Finch Bakery '.repeat(9).slice(0, 200),
      has_expenses: true, installed_count: 5,
    }),
    extra: fullExtra({
      months: sixMonths(Array.from({ length: 6 }, (_, i) => [huge / (i + 1), huge / (6 - i)])),
      overdue_total: huge, oldest_overdue_days: 36500, due_soon_count: huge, due_soon_total: huge,
    }),
  }],
];
// Steps taken after drawing: Tab to the first chip; a store page that fails to open.
const actions = [
  ['focus', async (page) => {
    await page.mouse.click(2, 2);
    for (let i = 0; i < 6; i += 1) await page.keyboard.press('Tab');
  }],
  ['store-failure', async (page) => {
    await page.evaluate(() => { window.__fake.openUrlError = 'no browser'; });
    await page.click('.btn-get');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    await page.waitForTimeout(300);
  }],
  ['refreshing', async (page) => {
    await page.evaluate(() => { window.__fake.holdSummaries = true; });
    await page.click('#refresh');
    await page.waitForTimeout(200);
  }],
];

async function save(view, name) {
  const file = path.join(outDir, `tallowby-page-${name}.png`);
  await view.page.screenshot({ path: file, fullPage: true });
  console.log(file);
}

// The demo bakery on the morning of 2 December: two days of the month against the
// same two days of November.
const earlyMonth = {
  summary: demoRecord({ has_expenses: true, installed_count: 5, paid_month: 415.5, expenses_month: 2037.3,
    profit_month: -1621.8, outstanding: 3475.4 }),
  extra: fullExtra({
    months: sixMonths([[2225, 2462.1], [2715, 2453.5], [2585, 2503.85], [3060, 2545.55], [3025, 2650.95],
      [415.5, 2037.3]]),
    last_month_to_date: { month: '2026-11', through: '2026-11-02', money_in: 380, spent: 2310.4 },
    today: '2026-12-02', overdue_total: 1172.4, oldest_overdue_days: 12, due_soon_count: 1, due_soon_total: 228,
  }),
  viewport: { width: 1120, height: 1200 },
  clock: (clock) => clock.setFixedTime(Date.parse('2026-12-02T09:00:00Z')),
};

// The demo bakery on 18 December, shaped like tools/demo's months (about $2,200 to
// $3,100 in and $2,450 to $2,650 spent a month, busier towards Christmas), drawn by
// the page's own numbers: each period is the sum of its months.
function demoYear() {
  const months = [];
  for (const year of [2024, 2025, 2026]) {
    for (let m = 1; m <= 12; m += 1) {
      const season = [0.8, 0.78, 0.86, 0.9, 0.95, 0.92, 0.9, 0.88, 0.93, 1, 1.05, 1.25][m - 1];
      const growth = 1 + (year - 2024) * 0.08;
      months.push({ month: `${year}-${String(m).padStart(2, '0')}`,
        money_in: Math.round(2900 * season * growth * 100) / 100, spent: Math.round((2300 + m * 25) * growth) / 1 });
    }
  }
  // December so far: eighteen days of it.
  months[months.length - 1] = { month: '2026-12', money_in: 2395.5, spent: 1540.25 };
  const sum = (from, to, key) => months.filter((m) => m.month >= from && m.month <= to)
    .reduce((total, m) => total + m[key], 0);
  const span = (from, through, a, b) => ({ from, through, money_in: sum(a, b, 'money_in'), spent: sum(a, b, 'spent') });
  const year = { ...span('2026-01-01', '2026-12-18', '2026-01', '2026-12'),
    previous: span('2025-01-01', '2025-12-18', '2025-01', '2025-11'),
    year_ago: span('2025-01-01', '2025-12-18', '2025-01', '2025-11') };
  return { months, year };
}

async function saveThisYear(docsDir) {
  const { months, year } = demoYear();
  const december = months.at(-1);
  const view = await openDashboard(browser, server.url, {
    summary: demoRecord({ has_expenses: true, installed_count: 5, paid_month: december.money_in,
      expenses_month: december.spent, profit_month: december.money_in - december.spent, outstanding: 3475.4 }),
    extra: fullExtra({
      months: months.slice(-6), year_months: months.slice(-36), today: '2026-12-18',
      periods: { month: year, last_month: year, quarter: year, year, last_year: year },
      overdue_total: 1172.4, oldest_overdue_days: 12, due_soon_count: 1, due_soon_total: 228,
    }),
    viewport: { width: 1120, height: 1400 },
    clock: (clock) => clock.setFixedTime(Date.parse('2026-12-18T09:00:00Z')),
  });
  await view.page.click('label:text-is("This year")');
  const top = await view.page.$eval('#pulse-title', (el) => el.getBoundingClientRect().top + window.scrollY);
  const bottom = await view.page.$eval('.trend', (el) => el.getBoundingClientRect().bottom + window.scrollY);
  const left = await view.page.$eval('#content', (el) => el.getBoundingClientRect().left);
  const file = path.join(docsDir, 'this-year.png');
  await view.page.screenshot({ path: file, clip: { x: left + 12, y: top - 10, width: 980 - 24, height: bottom - top + 20 } });
  console.log(file);
  await view.close();
}

async function saveDocs(docsDir) {
  await saveThisYear(docsDir);
  const view = await openDashboard(browser, server.url, earlyMonth);
  const clip = async (first, last) => {
    const top = await view.page.$eval(first, (el) => el.getBoundingClientRect().top + window.scrollY);
    const bottom = await view.page.$eval(last, (el) => el.getBoundingClientRect().bottom + window.scrollY);
    const left = await view.page.$eval('#content', (el) => el.getBoundingClientRect().left);
    return { x: left + 12, y: top - 10, width: 980 - 24, height: bottom - top + 20 };
  };
  for (const [name, first, last] of [['early-month', '.greet-row', '.pulse'],
    ['chart', '#trend-title', '.trend']]) {
    const file = path.join(docsDir, `${name}.png`);
    await view.page.screenshot({ path: file, clip: await clip(first, last) });
    console.log(file);
  }
  await view.close();
}

const server = await startServer();
const browser = await launchBrowser();
try {
  if (process.argv[2] === '--docs') {
    await saveDocs(process.argv[3] ?? '../../docs');
    process.exit(0);
  }
  for (const [recordName, options] of records) {
    for (const [sizeName, viewport] of sizes) {
      const view = await openDashboard(browser, server.url, { ...options, viewport });
      await save(view, `${recordName}-${sizeName}`);
      await view.close();
    }
  }
  for (const [actionName, act] of actions) {
    const view = await openDashboard(browser, server.url, { summary: demoRecord({ has_inventory: false }) });
    await act(view.page);
    await save(view, actionName);
    await view.close();
  }
} finally {
  await browser.close();
  await server.close();
}
