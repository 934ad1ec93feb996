// Development aid, not a test: draws the dashboard from realistic and extreme
// records at the default and the minimum window size and writes PNGs for a
// human to compare with the stylesheet: the figures, the not-read notice, huge
// amounts and a long name, the keyboard focus ring and the failure toast.
// Usage: node screenshot.mjs [output folder]
import path from 'node:path';
import { startServer, launchBrowser, openDashboard, fullRecord, demoRecord } from './harness.mjs';

const outDir = process.argv[2] ?? '/tmp';
const sizes = [
  ['default', { width: 1120, height: 768 }],
  ['minimum', { width: 760, height: 520 }],
];
const huge = 1e15;
const records = [
  ['busy', { summary: fullRecord({ has_expenses: false, has_quotes: false, installed_count: 3 }) }],
  ['empty', { summary: {} }],
  ['unread', {
    summary: demoRecord({ paid_month: 0, outstanding: 0, overdue_count: 0, profit_month: -3383.39 }),
    unread: [{ tool: 'invoice', reason: 'the database file is damaged' }],
  }],
  ['huge', {
    summary: demoRecord({
      currency: 'XAF', profit_month: -huge, paid_month: huge, expenses_month: huge, outstanding: huge,
      stock_value: huge, overdue_count: huge, business_name: 'Maple and Finch Bakery '.repeat(9).slice(0, 200),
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
];

async function save(view, name) {
  const file = path.join(outDir, `tallowby-page-${name}.png`);
  await view.page.screenshot({ path: file, fullPage: true });
  console.log(file);
}

const server = await startServer();
const browser = await launchBrowser();
try {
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
