// The page document as served, and the data seam between page and bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { sharedBrowser, fullRecord, UI_DIR, PAGE_FILES, TOOLS, NEEDS } from './harness.mjs';

const openPage = sharedBrowser();

test('page files are UTF-8 with LF line endings', async () => {
  for (const name of PAGE_FILES) {
    const bytes = await readFile(path.join(UI_DIR, name));
    assert.ok(!bytes.includes(0x0d), `${name} contains a carriage return`);
    assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes), name);
  }
});

test('document source keeps its literal forms and loads scripts by reference only', async () => {
  const html = await readFile(path.join(UI_DIR, 'index.html'), 'utf8');
  assert.ok(html.startsWith('<!doctype html>\n'));
  assert.ok(html.includes('&#8635;'), 'refresh glyph written as a character reference');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(scripts.map((m) => m[1].trim()), ['type="module" src="main.js"']);
  assert.ok(scripts.every((m) => m[2] === ''), 'no inline script body');
  assert.ok(!/<a\b/i.test(html), 'no links');
});

test('document structure, identities and texts', async () => {
  const { page, close } = await openPage({ summary: fullRecord() });
  try {
    const facts = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      title: document.title,
      stylesheets: [...document.querySelectorAll('link')].map((l) => [l.rel, l.getAttribute('href')]),
      bodyOrder: [...document.body.children].map((el) => el.id || el.className || el.getAttribute('src')),
      brand: document.querySelector('.topbar .tb-brand').textContent,
      logo: document.querySelector('.topbar .tb-logo').textContent,
      refresh: [document.querySelector('.icon-btn').textContent, document.querySelector('.icon-btn').title],
      content: document.getElementById('content').className,
      toastIn: document.getElementById('toast').parentElement.className,
      toast: [document.getElementById('toast').className, document.getElementById('toast').textContent],
      scripts: [...document.scripts].map((s) => [s.getAttribute('src'), s.type]),
    }));
    assert.deepEqual(facts, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width,initial-scale=1',
      title: 'Tallowby',
      stylesheets: [['stylesheet', 'styles.css']],
      bodyOrder: ['topbar', 'notice', 'content', 'main.js'],
      brand: 'TTallowby',
      logo: 'T',
      refresh: ['\u21BB', 'Refresh'],
      content: 'wrap',
      toastIn: 'topbar',
      toast: ['toast', ''],
      scripts: [['main.js', 'module']],
    });
  } finally {
    await close();
  }
});

test('content area shows only the grey loading line until the first snapshot arrives', async () => {
  const { page, close } = await openPage({ holdSummaries: true });
  try {
    const loading = await page.$eval('#content', (el) => {
      const line = el.firstElementChild;
      const style = getComputedStyle(line);
      return {
        children: el.children.length,
        text: el.textContent.trim(),
        color: style.color,
        align: style.textAlign,
        padding: style.padding,
        weight: style.fontWeight,
      };
    });
    assert.deepEqual(loading, {
      children: 1,
      text: 'Loading your business…',
      color: 'rgb(95, 102, 118)',
      align: 'center',
      padding: '48px',
      weight: '600',
    });
  } finally {
    await close();
  }
});

test('without a usable bridge the page shows only the red message and asks nothing', async (t) => {
  for (const bridge of ['none', 'no-core', 'no-invoke']) {
    await t.test(bridge, async () => {
      const { page, pageErrors, close } = await openPage({ bridge });
      try {
        await page.waitForFunction(() => !document.querySelector('.topbar'));
        const shown = await page.evaluate(() => {
          const block = document.body.firstElementChild;
          const style = getComputedStyle(block);
          return {
            bodyChildren: document.body.children.length,
            text: document.body.textContent,
            padding: style.padding,
            font: style.fontFamily,
            color: style.color,
            userSelect: style.userSelect,
            background: getComputedStyle(document.body).backgroundColor,
            calls: window.__calls.length,
          };
        });
        assert.deepEqual(shown, {
          bodyChildren: 1,
          text: 'This app must run inside the Tallowby desktop window.',
          padding: '40px',
          font: 'sans-serif',
          color: 'rgb(185, 28, 28)',
          userSelect: 'none',
          background: 'rgb(245, 246, 248)',
          calls: 0,
        });
        // A later focus finds no content area and leaves the message alone.
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
        assert.equal(await page.evaluate(() => document.body.textContent),
          'This app must run inside the Tallowby desktop window.');
        assert.deepEqual(pageErrors, []);
      } finally {
        await close();
      }
    });
  }
});

test('the bridge wraps the three commands and hands back invoke\'s own promise', async () => {
  const { page, close } = await openPage({ summary: fullRecord() });
  try {
    const result = await page.evaluate(async () => {
      const { bridge } = await import('./bridge.js');
      window.__calls.length = 0;
      const same = [];
      const pDashboard = bridge.getDashboard();
      same.push(pDashboard === window.__returned.at(-1));
      const pTool = bridge.openTool('crm');
      same.push(pTool === window.__returned.at(-1));
      const pUrl = bridge.openUrl('https://store.tallowby.com/crm/');
      same.push(pUrl === window.__returned.at(-1));
      const values = await Promise.all([pDashboard, pTool, pUrl]);
      return { members: Object.keys(bridge).sort(), calls: window.__calls, same, values };
    });
    assert.deepEqual(result.members, ['getDashboard', 'openTool', 'openUrl']);
    assert.deepEqual(result.calls, [
      { command: 'get_dashboard', argCount: 1 },
      { command: 'open_tool', args: { tool: 'crm' }, argCount: 2 },
      { command: 'open_url', args: { url: 'https://store.tallowby.com/crm/' }, argCount: 2 },
    ]);
    assert.deepEqual(result.same, [true, true, true]);
    assert.deepEqual(result.values, [{ summary: fullRecord(), unread: [], tools: TOOLS, needs: NEEDS }, null, null]);
  } finally {
    await close();
  }
});

test('a command\'s error text reaches the caller unwrapped', async () => {
  const { page, close } = await openPage({
    summary: fullRecord(),
    openToolError: 'not_installed',
    openUrlError: 'url not allowed',
  });
  try {
    const reasons = await page.evaluate(async () => {
      const { bridge } = await import('./bridge.js');
      window.__fake.summaryError = 'unknown path';
      const reasonOf = (promise) => promise.then(() => 'resolved', (reason) => reason);
      return Promise.all([
        reasonOf(bridge.getDashboard()),
        reasonOf(bridge.openTool('quotes')),
        reasonOf(bridge.openUrl('file:///etc/passwd')),
      ]);
    });
    assert.deepEqual(reasons, ['unknown path', 'not_installed', 'url not allowed']);
  } finally {
    await close();
  }
});
