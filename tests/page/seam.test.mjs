// The page document as served, and the data seam between page and bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import {
  sharedBrowser, fullRecord, fullExtra, demoRecord, UI_DIR, PAGE_FILES, TOOLS, NEEDS, ALL_KEYS,
} from './harness.mjs';

const openPage = sharedBrowser();

test('page files are UTF-8 with LF line endings', async () => {
  for (const name of PAGE_FILES) {
    const bytes = await readFile(path.join(UI_DIR, name));
    assert.ok(!bytes.includes(0x0d), `${name} contains a carriage return`);
    assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes), name);
  }
});

// The content policy refuses an inline handler when it fires, so a handler in a
// corner no test clicks would only fail in use: none is drawn in any state.
test('nothing drawn carries an inline handler or a link', async (t) => {
  const states = [
    ['full', { summary: fullRecord(), extra: fullExtra() }],
    ['demo, one tool missing', { summary: demoRecord(), extra: fullExtra() }],
    ['first run', { summary: {}, extra: { absent: ALL_KEYS } }],
    ['unread', { summary: fullRecord(), unread: [{ tool: 'crm', code: 'busy', reason: 'x', fields: ['contacts'] }] }],
    ['refused', { summary: fullRecord(), summaryError: 'unknown path', drawn: '#notice p' }],
  ];
  for (const [name, options] of states) {
    await t.test(name, async () => {
      const { page, close } = await openPage(options);
      try {
        const found = await page.evaluate(() => [...document.querySelectorAll('*')].flatMap((el) => [
          ...[...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${el.tagName} ${a.name}`),
          ...(el.matches('a, area') ? [`${el.tagName} link`] : []),
        ]));
        assert.deepEqual(found, []);
      } finally {
        await close();
      }
    });
  }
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
    // The fake adds the periods the native side would send for the summary's month.
    const [{ periods, ...dashboard }, ...others] = result.values;
    assert.deepEqual([dashboard, ...others], [{ summary: fullRecord(), unread: [], tools: TOOLS, needs: NEEDS }, null, null]);
    assert.deepEqual([periods.month.money_in, periods.month.spent], [6320, 1840.5]);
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
