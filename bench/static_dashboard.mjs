// Writes a static copy of the hub's dashboard: the page of ui/ rendered in Chromium
// with the answers tallowby-cli gives for the same data home, its scripts removed, as
// OUT/index.html beside a copy of the stylesheet. The start-up benchmark shows this
// copy in a bare WebKitGTK window and in Chromium's app mode, so both draw the same
// pixels the hub draws, without the hub's bridge and scripts.
//
//     node bench/static_dashboard.mjs UI_DIR ANSWERS_JSON OUT
//
// ANSWERS_JSON maps each command name the page may call (get_summary, get_dashboard)
// to the JSON value tallowby-cli resolved it with.
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// playwright-core is installed for the page tests; the copy uses the same one.
const require = createRequire(path.join(here, '../tests/page/package.json'));
const { chromium } = require('playwright-core');

const [uiDir, answersFile, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node bench/static_dashboard.mjs UI_DIR ANSWERS_JSON OUT');
  process.exit(2);
}
const answers = JSON.parse(await readFile(answersFile, 'utf8'));

// The page's scripts are modules, which Chromium does not load from file: addresses,
// so the page is served on loopback for the time of the copy.
const server = createServer(async (req, res) => {
  const name = path.basename(new URL(req.url, 'http://localhost').pathname) || 'index.html';
  const type = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' }[path.extname(name)];
  try {
    const body = await readFile(path.join(path.resolve(uiDir), name));
    res.writeHead(200, { 'content-type': type ?? 'application/octet-stream' }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1120, height: 768 } });
  await page.addInitScript((known) => {
    const invoke = (command) =>
      command in known ? Promise.resolve(known[command]) : Promise.reject('Command ' + command + ' not found');
    window.tallowby = { core: { invoke } };
  }, answers);
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => {
    const heading = document.querySelector('h1');
    return heading && heading.textContent.startsWith('Good ');
  });
  // Let transitions finish so the copy holds the final picture.
  await page.waitForTimeout(1000);
  const html = await page.evaluate(() => {
    for (const script of document.querySelectorAll('script')) script.remove();
    for (const element of document.querySelectorAll('[onclick]')) element.removeAttribute('onclick');
    return '<!doctype html>\n' + document.documentElement.outerHTML;
  });
  await mkdir(outDir, { recursive: true });
  await writeFile(path.join(outDir, 'index.html'), html);
  await copyFile(path.join(uiDir, 'styles.css'), path.join(outDir, 'styles.css'));
} finally {
  await browser.close();
  server.close();
}
