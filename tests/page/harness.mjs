// Shared test rig: serves the four page files on loopback, drives Debian's
// Chromium through playwright-core, and installs a fake bridge that records
// every call the page makes.
import { before, after } from 'node:test';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');

const PAGE_FILES = new Map([
  ['/index.html', 'text/html'],
  ['/styles.css', 'text/css'],
  ['/db.js', 'text/javascript'],
  ['/app.js', 'text/javascript'],
]);

// Only the four page files are served; anything else is a 404 so a stray
// request shows up as a failure instead of silently loading something.
export async function startServer() {
  const server = createServer(async (req, res) => {
    const urlPath = new URL(req.url, 'http://localhost').pathname;
    const key = urlPath === '/' ? '/index.html' : urlPath;
    const type = PAGE_FILES.get(key);
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    const body = await readFile(path.join(UI_DIR, key));
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Runs in the page before db.js. `config.bridge` picks how much of the bridge
// exists; the answers come from window.__fake, which tests may change later.
function installFakeBridge(config) {
  window.__calls = [];
  window.__fake = {
    summary: config.summary,
    unread: config.unread ?? [],
    extra: config.extra ?? {},
    tools: config.tools,
    needs: config.needs,
    summaryError: config.summaryError,
    openToolError: config.openToolError,
    openUrlError: config.openUrlError,
    holdSummaries: config.holdSummaries === true,
    held: [],
  };
  window.__returned = [];
  const invoke = function (command, args) {
    const call = { command, argCount: arguments.length };
    if (arguments.length > 1) call.args = args;
    window.__calls.push(call);
    const fake = window.__fake;
    let result;
    // get_dashboard answers the summary together with the unread list, the tool
    // table and what each figure needs, and the extra members (absent, months,
    // comparisons, currencies…), which may replace the tools and needs too.
    const dashboard = command === 'get_dashboard';
    if (command === 'get_summary' || dashboard) {
      const answer = (summary) => (dashboard
        ? { summary, unread: fake.unread, tools: fake.tools, needs: fake.needs, ...fake.extra } : summary);
      if (fake.holdSummaries) {
        result = new Promise((resolve) => fake.held.push((summary) => resolve(answer(summary))));
      } else if (fake.summaryError !== undefined) {
        result = Promise.reject(fake.summaryError);
      } else {
        result = Promise.resolve(answer(fake.summary));
      }
    } else if (command === 'open_tool') {
      result = fake.openToolError !== undefined ? Promise.reject(fake.openToolError) : Promise.resolve(null);
    } else if (command === 'open_url') {
      result = fake.openUrlError !== undefined ? Promise.reject(fake.openUrlError) : Promise.resolve(null);
    } else {
      result = Promise.reject(`Command ${command} not found`);
    }
    window.__returned.push(result);
    return result;
  };
  if (config.bridge === 'none') return;
  if (config.bridge === 'no-core') {
    window.tallowby = {};
  } else if (config.bridge === 'no-invoke') {
    window.tallowby = { core: {} };
  } else {
    window.tallowby = { core: { invoke } };
  }
}

// get_dashboard's tool table and figure needs as the native side sends them.
export const TOOLS = [
  { key: 'invoice', name: 'Invoice', price: '$249', create: 'New invoice',
    about: 'Bill your customers and see who has paid',
    stat: { field: 'outstanding', money: true, words: 'outstanding' } },
  { key: 'quotes', name: 'Quotes', price: '$199', create: 'New quote',
    about: 'Send quotes and follow the open ones',
    stat: { field: 'open_quotes', money: false, words: 'open' } },
  { key: 'inventory', name: 'Inventory', price: '$279', create: 'Add item',
    about: 'Know what is in stock and what runs low',
    stat: { field: 'stock_value', money: true, words: 'in stock' } },
  { key: 'crm', name: 'CRM', price: '$19', create: 'New contact',
    about: 'Keep your contacts and who to call back',
    stat: { field: 'contacts', money: false, words: 'contacts' } },
  { key: 'expenses', name: 'Expenses', price: '$99', create: 'Log expense',
    about: 'Log what the business spends',
    stat: { field: 'expenses_month', money: true, words: 'this month' } },
];

export const NEEDS = {
  profit: [['invoice', 'paid_month'], ['invoice', 'profit_month'], ['expenses', 'expenses_month'],
    ['expenses', 'profit_month']],
  money_in: [['invoice', 'paid_month']],
  spent: [['expenses', 'expenses_month']],
  outstanding: [['invoice', 'outstanding']],
  overdue: [['invoice', 'overdue_count']],
  overdue_total: [['invoice', 'overdue_total']],
  oldest_overdue: [['invoice', 'oldest_overdue_days']],
  due_soon: [['invoice', 'due_soon_count'], ['invoice', 'due_soon_total']],
  stock: [['inventory', 'low_count'], ['inventory', 'out_count']],
  followups: [['crm', 'followups_due']],
  months_in: [['invoice', 'months']],
  months_spent: [['expenses', 'months']],
  compare_in: [['invoice', 'last_month_to_date']],
  compare_spent: [['expenses', 'last_month_to_date']],
};

// Opens the dashboard in a fresh context. Options: summary, unread (get_dashboard's
// list), extra (get_dashboard's other members: absent, months, overdue_total,
// oldest_overdue_days, due_soon_count, due_soon_total, last_month_to_date, currencies,
// today; tools and needs to replace the ones above), tools, needs, summaryError,
// openToolError, openUrlError, holdSummaries (answer the snapshot commands only when
// the test calls a function in window.__fake.held with a summary), bridge ('full' | 'none' | 'no-core' | 'no-invoke'),
// hash (appended to the address), locale, timezoneId, viewport, clock (a callback given the page's clock before load),
// drawn (the selector that shows the first load has drawn; the suite box unless given).
export async function openDashboard(browser, url, options = {}) {
  const context = await browser.newContext({
    locale: options.locale ?? 'en-US',
    // null leaves the zone to the test, which may set it through CDP (and change it later).
    timezoneId: options.timezoneId === null ? undefined : options.timezoneId ?? 'UTC',
    viewport: options.viewport ?? { width: 1120, height: 768 },
  });
  const page = await context.newPage();
  const consoleErrors = [];
  const pageErrors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => pageErrors.push(err));
  if (options.clock) await options.clock(page.clock);
  await page.addInitScript(installFakeBridge, {
    bridge: options.bridge ?? 'full',
    summary: options.summary,
    unread: options.unread,
    extra: options.extra,
    tools: options.tools ?? TOOLS,
    needs: options.needs ?? NEEDS,
    summaryError: options.summaryError,
    openToolError: options.openToolError,
    openUrlError: options.openUrlError,
    holdSummaries: options.holdSummaries,
  });
  await page.goto(options.hash ? url + options.hash : url);
  if (!options.holdSummaries && (options.bridge ?? 'full') === 'full') {
    await page.waitForSelector(options.drawn ?? '#content .os');
  }
  return {
    page,
    consoleErrors,
    pageErrors,
    calls: () => page.evaluate(() => window.__calls),
    close: () => context.close(),
  };
}

// One loopback server and one browser for a whole test file, started by the file's
// `before` hook and closed by its `after` hook. Gives openDashboard bound to them.
export function sharedBrowser() {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return (options) => openDashboard(browser, server.url, options);
}

// The snapshot a business with every tool installed and some work pending would send.
export function fullRecord(overrides = {}) {
  return {
    business_name: 'Brightside Bakery',
    currency: 'USD',
    expenses_month: 1840.5,
    paid_month: 6320,
    profit_month: 4479.5,
    outstanding: 2150.75,
    stock_value: 9312.4,
    overdue_count: 2,
    unpaid_count: 5,
    open_quotes: 3,
    low_count: 1,
    out_count: 1,
    followups_due: 4,
    contacts: 128,
    has_expenses: true,
    has_invoice: true,
    has_quotes: true,
    has_inventory: true,
    has_crm: true,
    installed_count: 5,
    ...overrides,
  };
}

// The demo business as the hub shows it: four tools installed, Expenses not, work pending.
export function demoRecord(overrides = {}) {
  return fullRecord({
    business_name: 'Maple & Finch Bakery', has_expenses: false, installed_count: 4,
    overdue_count: 2, followups_due: 3, low_count: 3, out_count: 1,
    ...overrides,
  });
}

// Six months ending with the current one, oldest first, as get_dashboard sends them.
export function sixMonths(values, last = '2026-12') {
  const [year, month] = last.split('-').map(Number);
  return values.map(([moneyIn, spent], i) => {
    const d = new Date(Date.UTC(year, month - 1 - (values.length - 1 - i), 1));
    return { month: d.toISOString().slice(0, 7), money_in: moneyIn, spent };
  });
}

// The dashboard members beside summary that match fullRecord: nothing absent,
// six months whose last equals this month's figures, some money overdue and due
// soon, and the same days of last month.
export function fullExtra(overrides = {}) {
  return {
    absent: [],
    months: sixMonths([[4100, 1500], [5200, 1720.25], [3900, 2010], [6010, 1604.1], [5640, 2045], [6320, 1840.5]]),
    overdue_total: 1234,
    oldest_overdue_days: 17,
    due_soon_count: 3,
    due_soon_total: 2400,
    // The middle of December, against the first half of November.
    last_month_to_date: { month: '2026-11', through: '2026-11-15', money_in: 2820, spent: 1022.5 },
    today: '2026-12-15',
    ...overrides,
  };
}

// Text of every element matching the selector, in document order.
export function texts(page, selector) {
  return page.$$eval(selector, (els) => els.map((el) => el.textContent));
}

// Contrast ratio of two [r, g, b] colours, as WCAG defines it.
export function contrastRatio(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
