// Nothing from outside runs in the page, any text from the snapshot stays short,
// and a figure held back by something that passes is read again by itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, fullExtra, TOOLS, toolFor, PAUSED_START, pausedOpener, dashboardLoads } from './harness.mjs';

const openPage = sharedBrowser();
const START = PAUSED_START;
const openPaused = pausedOpener(openPage);
const loads = dashboardLoads;

// Lets the page's timers run for `ms`, and any load they start finish.
async function runFor(view, ms) {
  await view.page.clock.runFor(ms);
  await view.page.evaluate(async () => {
    const { state } = await import('./state.js');
    while (state.inFlight) await state.inFlight;
  });
}

const noticeText = (view) => view.page.$eval('#notice', (el) => el.textContent);

test('a drop is refused: nothing navigates, runs or reaches a command', async (t) => {
  const view = await openPage({ summary: fullRecord() });
  try {
    const before = await view.page.evaluate(() => ({ href: location.href, html: document.body.innerHTML }));
    const calls = (await view.calls()).length;
    for (const address of ['javascript:window.__ran=1', 'file:///etc/passwd', 'https://example.com/']) {
      await t.test(address, async () => {
        // The drop lands on a button, which must not hear of it either.
        const outcome = await view.page.evaluate((uri) => {
          const target = document.querySelector('.btn-open');
          let heard = 0;
          target.addEventListener('drop', () => { heard += 1; });
          target.addEventListener('dragover', () => { heard += 1; });
          const events = ['dragenter', 'dragover', 'drop'].map((type) => {
            const data = new DataTransfer();
            data.setData('text/uri-list', uri);
            data.setData('text/plain', uri);
            const event = new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true });
            target.dispatchEvent(event);
            return [type, event.defaultPrevented, data.dropEffect];
          });
          return { events, heard };
        }, address);
        assert.deepEqual(outcome, {
          events: [['dragenter', true, 'none'], ['dragover', true, 'none'], ['drop', true, 'none']],
          heard: 0,
        });
      });
    }
    assert.deepEqual(await view.page.evaluate(() => ({ href: location.href, html: document.body.innerHTML })), before);
    assert.equal(await view.page.evaluate(() => window.__ran), undefined);
    assert.equal((await view.calls()).length, calls);
  } finally {
    await view.close();
  }
});

test('the page runs under the hub\'s content policy, which refuses injected scripts and styles', async () => {
  const view = await openPage({ summary: fullRecord() });
  try {
    await view.page.evaluate(() => {
      const box = document.createElement('div');
      box.innerHTML = '<img src="data:," onerror="window.__ran = 1"><p style="color: red">x</p>';
      document.body.append(box);
      const script = document.createElement('script');
      script.textContent = 'window.__ran = 2';
      document.body.append(script);
    });
    await view.page.waitForFunction(() => true);
    assert.equal(await view.page.evaluate(() => window.__ran), undefined);
    assert.notEqual(await view.page.$eval('p[style]', (el) => getComputedStyle(el).color), 'rgb(255, 0, 0)');
    assert.ok(view.policyErrors.length >= 2, view.policyErrors.join('\n'));
    // The page's own drawing broke nothing; the test itself did, on purpose.
    view.policyErrors.length = 0;
  } finally {
    await view.close();
  }
});

test('texts up to the snapshot\'s bounds are shown short and draw fast', async () => {
  const huge = (mark) => mark + 'x'.repeat(900 * 1024);
  const tools = TOOLS.map((tool) => ({ ...tool, name: huge(tool.name), create: huge('c'), price: huge('$') }));
  const view = await openPage({
    summary: fullRecord({ business_name: huge('Ada') }),
    extra: {
      ...fullExtra(), tools,
      currencies: Object.fromEntries(TOOLS.map((tool, i) => [tool.key, i === 0 ? huge('C') : 'USD'])),
    },
    unread: [{ tool: toolFor('spent').key, code: 'other', reason: huge('why'), file: huge('/p'), fields: ['contacts'] }],
  });
  try {
    // Drawn once more, timed in the page: the whole load, answer to drawing.
    const took = await view.page.evaluate(async () => {
      const started = performance.now();
      await (await import('./bridge.js')).load();
      return performance.now() - started;
    });
    assert.ok(took < 10000, `a load with 900 KB texts took ${took} ms`);
    // Each text is cut to 200 characters, wherever it is drawn or named.
    const longest = await view.page.evaluate(() => Math.max(...document.documentElement.outerHTML.match(/x+/g)
      .map((run) => run.length)));
    assert.ok(longest <= 200, `${longest} characters of one text`);
    const heading = await view.page.$eval('.greet h1', (el) => el.textContent);
    assert.match(heading, /^Good \w+, Adax{197}…$/);
  } finally {
    await view.close();
  }
});

test('a text is cut at 200 characters, never inside a character', async () => {
  const view = await openPage({ summary: fullRecord() });
  try {
    const cases = [
      ['a'.repeat(200), 'a'.repeat(200)],
      ['a'.repeat(201), 'a'.repeat(200) + '…'],
      ['a'.repeat(199) + '😀b', 'a'.repeat(199) + '…'],
      ['a'.repeat(198) + '😀b', 'a'.repeat(198) + '😀…'],
      [null, ''],
      [42, '42'],
    ];
    const got = await view.page.evaluate(async (inputs) => {
      const { bounded } = await import('./format.js');
      return inputs.map((input) => bounded(input));
    }, cases.map(([input]) => input));
    assert.deepEqual(got, cases.map(([, expected]) => expected));
  } finally {
    await view.close();
  }
});

test('a refused read says the native side\'s words, bounded, beside "not read"', async () => {
  const view = await openPage({
    summary: fullRecord(), summaryError: 'XDG_DATA_HOME is not valid UTF-8', drawn: '#notice p',
  });
  try {
    assert.equal(await noticeText(view), 'Your business data couldn\'t be read: XDG_DATA_HOME is not valid UTF-8');
    const tiles = await view.page.$$eval('.pulse .tile__n', (els) => els.map((el) => el.textContent));
    assert.deepEqual(tiles, Array(4).fill('— not read'));
    await view.page.evaluate(async () => {
      window.__fake.summaryError = 'E'.repeat(500000);
      await (await import('./bridge.js')).load();
    });
    assert.equal(await noticeText(view), 'Your business data couldn\'t be read: ' + 'E'.repeat(200) + '…');
  } finally {
    await view.close();
  }
});

test('a figure held back by a lock or a permission is read again every 2 s until it reads', async (t) => {
  for (const code of ['busy', 'no_permission', 'cant_open']) {
    await t.test(code, async () => {
      const tool = toolFor('spent');
      const view = await openPaused({ unread: [{ tool: tool.key, code, reason: 'held', fields: ['expenses_month'] }] });
      try {
        assert.equal(await loads(view), 1);
        await runFor(view, 1900);
        assert.equal(await loads(view), 1, 'never sooner than 2 s');
        await runFor(view, 100);
        assert.equal(await loads(view), 2);
        // While it lasts, once every 2 s.
        await runFor(view, 6000);
        assert.equal(await loads(view), 5);
        // A read that takes long is never joined by another.
        await view.page.evaluate(() => { window.__fake.holdSummaries = true; });
        await view.page.clock.runFor(2000);
        await view.page.clock.runFor(10000);
        assert.equal(await loads(view), 6);
        // Released: the held read answers with everything read, and the page shows it and stops.
        await view.page.evaluate(() => {
          window.__fake.holdSummaries = false;
          window.__fake.unread = [];
          window.__fake.held[0]({ ...window.__fake.summary });
        });
        await view.page.waitForFunction(() => document.getElementById('notice').textContent === '');
        await runFor(view, 10000);
        assert.equal(await loads(view), 6);
      } finally {
        await view.close();
      }
    });
  }
});

test('a figure unread for a cause that stays is not read again by itself', async (t) => {
  for (const code of ['damaged', 'not_tallowby', 'too_large', undefined]) {
    await t.test(String(code), async () => {
      const view = await openPaused({ unread: [{ tool: 'invoice', code, reason: 'x', fields: ['outstanding'] }] });
      try {
        await runFor(view, 20000);
        assert.equal(await loads(view), 1);
      } finally {
        await view.close();
      }
    });
  }
});

test('the store pages opened are the store\'s own, whatever the snapshot says', async () => {
  // A snapshot whose texts look like addresses, and tool entries whose keys are not plain words.
  const tools = [...TOOLS.map((tool) => ({ ...tool, name: 'javascript:alert(1)', price: 'https://evil.example/' })),
    ...['../evil', 'a b', 'k'.repeat(900 * 1024)].map((key) => ({ key, name: 'Evil', price: '$1', stat: {} }))];
  const view = await openPage({
    summary: fullRecord({ ...Object.fromEntries(TOOLS.map((tool) => ['has_' + tool.key, false])), installed_count: 0 }),
    extra: { tools },
  });
  try {
    const buttons = await view.page.$$('.btn-get, .btn-bundle');
    assert.equal(buttons.length, TOOLS.length + 1);
    for (const button of buttons) await button.click();
    await view.page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'open_url').length === n,
      TOOLS.length + 1);
    const urls = (await view.calls()).filter((c) => c.command === 'open_url').map((c) => c.args.url);
    assert.deepEqual(urls, [...TOOLS.map((tool) => `https://store.tallowby.com/${tool.key}/`),
      'https://store.tallowby.com/bundle/']);
  } finally {
    await view.close();
  }
});
