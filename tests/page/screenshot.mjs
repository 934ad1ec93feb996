// Development aid, not a test: draws the dashboard from a realistic record
// at the default and the minimum window size and writes PNGs for a human to
// compare with the stylesheet. Usage: node screenshot.mjs [output folder]
import path from 'node:path';
import { startServer, launchBrowser, openDashboard, fullRecord } from './harness.mjs';

const outDir = process.argv[2] ?? '/tmp';
const sizes = [
  ['default', { width: 1120, height: 768 }],
  ['minimum', { width: 760, height: 520 }],
];
const records = [
  ['busy', fullRecord({ has_expenses: false, has_quotes: false, installed_count: 3 })],
  ['empty', {}],
];

const server = await startServer();
const browser = await launchBrowser();
try {
  for (const [recordName, summary] of records) {
    for (const [sizeName, viewport] of sizes) {
      const view = await openDashboard(browser, server.url, { summary, viewport });
      const file = path.join(outDir, `tallowby-page-${recordName}-${sizeName}.png`);
      await view.page.screenshot({ path: file, fullPage: true });
      console.log(file);
      await view.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
