// Shared test rig: serves the page's files on loopback under the hub's own
// content policy, drives Debian's Chromium through playwright-core, and installs
// a fake bridge that records every call the page makes. The tool table and what
// each figure needs come from the built CLI, as the page gets them in the hub.
import { before, after } from 'node:test';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { inflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
// The page's own marks for the tools: a plain module, which node imports as it is.
import { iconOf, STAT_NOTES } from '../../ui/tool_marks.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(HERE, '../../ui');
const SOURCE_DIR = path.resolve(HERE, '../..');

// The policy the hub serves its page under, from its one source.
export const CONTENT_POLICY = readFileSync(path.join(SOURCE_DIR, 'src/shell/content_policy.txt'), 'utf8').trim();

const TYPES = new Map([['.html', 'text/html'], ['.css', 'text/css'], ['.js', 'text/javascript']]);

// Every file in ui/ is the page, as every one is compiled into the hub.
export const PAGE_FILES = readdirSync(UI_DIR).filter((name) => TYPES.has(path.extname(name))).sort();

// Only the page's files are served; anything else is a 404 so a stray request
// shows up as a failure instead of silently loading something.
export async function startServer() {
  const server = createServer(async (req, res) => {
    const urlPath = new URL(req.url, 'http://localhost').pathname;
    const name = urlPath === '/' ? 'index.html' : urlPath.slice(1);
    if (!PAGE_FILES.includes(name)) {
      res.writeHead(404).end();
      return;
    }
    const body = await readFile(path.join(UI_DIR, name));
    res.writeHead(200, {
      'content-type': TYPES.get(path.extname(name)),
      'content-security-policy': CONTENT_POLICY,
      'cache-control': 'no-store',
    }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// get_dashboard's tool table and figure needs as the built hub answers them for
// an empty data folder: the one tool table in src/suite, never restated here.
function builtTable() {
  const cli = process.env.TALLOWBY_CLI ?? path.join(SOURCE_DIR, 'build/tallowby-cli');
  const home = mkdtempSync(path.join(tmpdir(), 'tallowby-page-'));
  try {
    const answer = JSON.parse(execFileSync(cli, ['call', 'get_dashboard'], {
      env: { ...process.env, XDG_DATA_HOME: home }, encoding: 'utf8',
    }));
    return { tools: answer.tools, needs: answer.needs };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const BUILT = builtTable();
export const TOOLS = BUILT.tools;
export const NEEDS = BUILT.needs;

export const ALL_KEYS = TOOLS.map((tool) => tool.key);
const INSTALLED_IN_DEMO = ALL_KEYS.filter((key) => key !== 'expenses');

// What the page says of the suite when `n` tools are installed.
export const activeWords = (n) => `${n} of ${TOOLS.length} tools installed`;

// Each card as a screen reader reaches it: its heading, then its button.
export function cardNodes(installed = ALL_KEYS) {
  return TOOLS.flatMap((tool) => [`heading ${tool.name} [level=3]`,
    installed.includes(tool.key) ? `button Open ${tool.name}` : `button Get it · ${tool.price}, ${tool.name}`]);
}

// The quick-create buttons of the installed tools, in card order.
export function quickNodes(installed = ALL_KEYS) {
  return TOOLS.filter((tool) => installed.includes(tool.key)).map((tool) => `button ${tool.create}`);
}

export const DEMO_INSTALLED = INSTALLED_IN_DEMO;

// A card's stat line for an installed tool, in US dollars.
const usd = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });
const counts = new Intl.NumberFormat('en-US');
export function statLine(tool, record) {
  const value = record[tool.stat.field] ?? 0;
  // The page's own note after the table's words, where it has one ("at cost").
  const note = STAT_NOTES.has(tool.stat.field) ? ' ' + STAT_NOTES.get(tool.stat.field) : '';
  return (tool.stat.money ? usd.format(value) : counts.format(value)) + ' ' + tool.stat.words + note;
}

// Each card as drawn: [class, icon, name, stat line, button class, button text].
// `stat` gives the stat line of an installed tool.
export function cardRows(installed, stat) {
  return TOOLS.map((tool) => (installed.includes(tool.key)
    ? ['tcard', iconOf(tool), tool.name, stat(tool), 'tcard__btn btn-open', 'Open']
    : ['tcard tcard--off', iconOf(tool), tool.name, 'Not installed', 'tcard__btn btn-get', `Get it · ${tool.price}`]));
}

// The tool whose figure a page figure is read from, by the built needs.
export function toolFor(figure) {
  return TOOLS.find((tool) => tool.key === NEEDS[figure][0][0]);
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

// Runs in the page before its scripts. `config.bridge` picks how much of the bridge
// exists; the answers come from window.__fake, which tests may change later.
function installFakeBridge(config) {
  // Anything the content policy refuses is reported, so the test fails.
  document.addEventListener('securitypolicyviolation', (event) => {
    console.error(`Content Security Policy violation: ${event.violatedDirective} ${event.blockedURI}`);
  });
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
  // The native side always sends the periods. A test that gives none gets what it
  // would send for the summary's own month: its figures from the first of the
  // snapshot's month through its day, against the same days of last month as
  // last_month_to_date gives them.
  const withPeriods = (dashboard) => {
    if (dashboard.periods !== undefined || dashboard.summary === null || typeof dashboard.summary !== 'object') {
      return dashboard;
    }
    const now = new Date();
    const today = typeof dashboard.today === 'string' ? dashboard.today
      : `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
    const month = {
      from: today.slice(0, 8) + '01', through: today,
      money_in: dashboard.summary.paid_month, spent: dashboard.summary.expenses_month,
    };
    const before = dashboard.last_month_to_date;
    if (before && typeof before.month === 'string') {
      month.previous = { from: before.month + '-01', through: before.through, money_in: before.money_in, spent: before.spent };
    }
    return { ...dashboard, periods: { month } };
  };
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
        ? withPeriods({ summary, unread: fake.unread, tools: fake.tools, needs: fake.needs, ...fake.extra }) : summary);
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
  const policyErrors = [];
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    consoleErrors.push(msg.text());
    if (/Content Security Policy/i.test(msg.text())) policyErrors.push(msg.text());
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
    policyErrors,
    // A page that broke the content policy fails the test that opened it.
    close: async () => {
      await context.close();
      if (policyErrors.length) throw new Error('content policy refused: ' + policyErrors.join('; '));
    },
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
    ...Object.fromEntries(TOOLS.map((tool) => ['has_' + tool.key, true])),
    installed_count: TOOLS.length,
    ...overrides,
  };
}

// The demo business as the hub shows it: four tools installed, Expenses not, work pending.
export function demoRecord(overrides = {}) {
  return fullRecord({
    business_name: 'Maple & Finch Bakery', has_expenses: false, installed_count: TOOLS.length - 1,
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

// Decodes the PNG Chromium writes for a screenshot (8-bit RGB or RGBA, not
// interlaced) into rows of [r, g, b].
export function decodePng(buffer) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('ascii', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'bit depth');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `colour type ${body[9]}`);
      assert.equal(body[12], 0, 'interlace');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = [];
  let previous = new Uint8Array(stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = new Uint8Array(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i += 1) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const corner = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = left;
      else if (filter === 2) add = up;
      else if (filter === 3) add = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      line[i] = (line[i] + add) & 255;
    }
    const pixels = [];
    for (let x = 0; x < width; x += 1) pixels.push([...line.subarray(x * channels, x * channels + 3)]);
    rows.push(pixels);
    previous = line;
  }
  return rows;
}

// What a drawn key or bar looks like, from its pixels: the share that stands out
// from the chart's own ground at 3:1 (its ink), over the whole box and over its
// inside (3 px in from each edge, past an outline and rounded corners).
export async function inkOf(page, box, ground) {
  const rows = decodePng(await page.screenshot({ clip: box }));
  const inked = (pixel) => contrastRatio(pixel, ground) >= 3;
  const share = (pixels) => pixels.filter(inked).length / pixels.length;
  const inside = rows.slice(3, -3).flatMap((row) => row.slice(3, -3));
  return { all: share(rows.flat()), inside: share(inside) };
}

// A dashboard whose clock only moves when the test moves it (from PAUSED_START), so
// timings don't depend on how loaded the machine is; `openPage` from sharedBrowser().
export const PAUSED_START = Date.UTC(2026, 11, 15, 14, 5);
export function pausedOpener(openPage) {
  return (options = {}) => openPage({
    summary: fullRecord(),
    ...options,
    clock: async (clock) => {
      await clock.install({ time: PAUSED_START });
      await clock.pauseAt(PAUSED_START + 1000);
    },
  });
}

// How many times the page has asked for the dashboard so far.
export async function dashboardLoads(view) {
  return (await view.calls()).filter((c) => c.command === 'get_dashboard').length;
}
