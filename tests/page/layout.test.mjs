// Stylesheet behaviour that matters to the user: the narrow layouts, the
// sticky top bar, the toast that never takes a click, text selection only on figures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, demoRecord, fullExtra, sixMonths, TOOLS } from './harness.mjs';

const openPage = sharedBrowser();

function columnsOf(page, selector) {
  return page.$eval(selector, (el) => {
    const tracks = getComputedStyle(el).gridTemplateColumns.split(' ');
    return { count: tracks.length, equal: new Set(tracks).size === 1 };
  });
}

test('money pulse and tool grid columns by viewport width', async (t) => {
  const cases = [
    [1120, 4, 3],
    [761, 4, 3],
    [760, 2, 2],
    [481, 2, 2],
    [480, 2, 1],
    [360, 2, 1],
  ];
  const view = await openPage({ summary: fullRecord() });
  try {
    for (const [width, pulse, tools] of cases) {
      await t.test(`${width} px`, async () => {
        await view.page.setViewportSize({ width, height: 700 });
        assert.deepEqual(await columnsOf(view.page, '.pulse'), { count: pulse, equal: true });
        assert.deepEqual(await columnsOf(view.page, '.tools'), { count: tools, equal: true });
      });
    }
  } finally {
    await view.close();
  }
});

test('top bar stays put while the content scrolls, opaque, with the toast inside it', async () => {
  const view = await openPage({
    summary: fullRecord(),
    viewport: { width: 760, height: 520 },
  });
  try {
    const scrolled = await view.page.evaluate(() => {
      window.scrollTo(0, 300);
      return { scrollY: window.scrollY, barTop: document.querySelector('.topbar').getBoundingClientRect().top };
    });
    assert.ok(scrolled.scrollY > 0, 'the page is long enough to scroll at 760 × 520');
    assert.equal(scrolled.barTop, 0);

    // Opaque: nothing that scrolls beneath shows through, with or without a compositor.
    const bar = await view.page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.topbar'));
      return { zIndex: style.zIndex, background: style.backgroundColor, filter: style.backdropFilter };
    });
    assert.deepEqual(bar, { zIndex: '50', background: 'rgb(255, 255, 255)', filter: 'none' });
    assert.equal(await view.page.$eval('#toast', (el) => el.closest('.topbar') !== null), true);
  } finally {
    await view.close();
  }
});

test('the toast is transparent when hidden and lets clicks through when shown', async () => {
  const view = await openPage({
    summary: fullRecord(),
    viewport: { width: 480, height: 520 },
  });
  try {
    const hidden = await view.page.$eval('#toast', (el) => getComputedStyle(el).opacity);
    assert.equal(hidden, '0');

    // Hit testing at the shown toast's centre must find whatever lies beneath it.
    const target = await view.page.evaluate(async () => {
      (await import('./notice.js')).showToast('A long message that covers the bottom of the window for a moment');
      const toast = document.getElementById('toast');
      toast.style.transition = 'none';
      const box = toast.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return { hitIsToast: hit === toast || toast.contains(hit) };
    });
    assert.equal(target.hitIsToast, false);
    assert.equal(await view.page.$eval('#toast', (el) => getComputedStyle(el).pointerEvents), 'none');
  } finally {
    await view.close();
  }
});

test('only the money figures can be selected; dragging across the page selects nothing', async () => {
  const view = await openPage({ summary: fullRecord() });
  try {
    const selectable = await view.page.evaluate(() => [...document.querySelectorAll('body, body *')]
      .filter((el) => getComputedStyle(el).userSelect !== 'none')
      .map((el) => el.className || el.tagName));
    assert.deepEqual(selectable, ['tile__n green', 'money', 'tile__n green', 'money', 'tile__n', 'money', 'tile__n', 'money']);
    await view.page.mouse.move(30, 100);
    await view.page.mouse.down();
    await view.page.mouse.move(700, 600, { steps: 5 });
    await view.page.mouse.up();
    assert.equal(await view.page.evaluate(() => String(window.getSelection())), '');
    await view.page.click('.pulse > .tile:nth-child(2) > .tile__n', { clickCount: 3 });
    assert.equal((await view.page.evaluate(() => String(window.getSelection()))).trim(), '$6,320.00');
  } finally {
    await view.close();
  }
});

// Every box on the page whose content is wider than the box itself, and whether
// the page as a whole scrolls sideways. The chart's table is clipped on purpose:
// it is for screen readers only.
function overflowing(page) {
  return page.evaluate(() => {
    const wide = [...document.querySelectorAll('body *')]
      .filter((el) => !el.closest('.sr-only'))
      .filter((el) => getComputedStyle(el).display !== 'inline' && el.clientWidth > 0)
      .filter((el) => el.scrollWidth > el.clientWidth + 1)
      .map((el) => `${el.className || el.tagName}: ${el.scrollWidth} > ${el.clientWidth}`);
    return { wide, sideways: document.documentElement.scrollWidth > window.innerWidth };
  });
}

test('huge amounts, counts and a 200-character name fit their boxes at every width', async (t) => {
  const huge = 1e15;
  // Every month holds data, each amount as long as it gets.
  const hugeExtra = fullExtra({
    months: sixMonths(Array.from({ length: 6 }, (_, i) => [huge - i, huge / (i + 1)])),
    overdue_total: huge, oldest_overdue_days: 36500, due_soon_count: huge, due_soon_total: huge,
  });
  const amounts = demoRecord({
    currency: 'XAF', profit_month: -huge, paid_month: huge, expenses_month: huge, outstanding: huge,
    stock_value: huge, has_expenses: true, installed_count: TOOLS.length,
  });
  const records = [
    ['amounts of 10^15 in FCFA', amounts,
      [{ tool: 'invoice', reason: 'the database is busy (another program is writing to it)' }], {}],
    ['amounts of 10^15 in FCFA, with comparisons, chart, overdue and due soon', amounts, [], hugeExtra],
    ['not read and not tracked beside amounts of 10^15', { ...amounts, currency: 'CHF' },
      [{ tool: 'expenses', reason: 'the database file is damaged' }], { ...hugeExtra, absent: ['quotes'] }],
    ['counts of 10^15 and an unknown currency', demoRecord({
      currency: 'CHF', overdue_count: huge, followups_due: huge, low_count: huge, out_count: huge,
      open_quotes: huge, contacts: huge, paid_month: huge,
    }), [], hugeExtra],
    ['a 200-character name without spaces', demoRecord({ business_name: 'W'.repeat(200) }), [], {}],
    ['a 200-character name in words', demoRecord({ business_name: 'Maple and Finch Bakery '.repeat(9).slice(0, 200) }),
      [], {}],
  ];
  const view = await openPage({ summary: {} });
  try {
    for (const [name, record, unread, extra] of records) {
      for (const width of [760, 1120, 1600]) {
        await t.test(`${name} at ${width} px`, async () => {
          await view.page.setViewportSize({ width, height: 768 });
          await view.page.evaluate(async ({ r, u, x }) => {
            window.__fake.summary = r;
            window.__fake.unread = u;
            window.__fake.extra = x;
            await (await import('./bridge.js')).load();
          }, { r: record, u: unread, x: extra });
          assert.deepEqual(await overflowing(view.page), { wide: [], sideways: false });
          const shown = await view.page.evaluate(() => ({
            avatar: document.querySelector('.greet-row > .tb-logo').getBoundingClientRect().width,
            // Nothing cut: each figure's whole text lies inside its tile, on one line.
            figuresInside: [...document.querySelectorAll('.tile')].every((tile) => {
              const outer = tile.getBoundingClientRect();
              const figure = tile.querySelector('.tile__n');
              const range = document.createRange();
              range.selectNodeContents(figure);
              const inner = range.getBoundingClientRect();
              const oneLine = inner.height < 1.6 * parseFloat(getComputedStyle(figure).fontSize);
              return inner.left >= outer.left && inner.right <= outer.right && oneLine;
            }),
            smallest: Math.min(...[...document.querySelectorAll('.tile__n')].map((el) => parseFloat(getComputedStyle(el).fontSize))),
          }));
          assert.deepEqual({ avatar: shown.avatar, figuresInside: shown.figuresInside }, { avatar: 46, figuresInside: true });
          // An amount of 10^15 with a long currency prefix is the one that gets this small.
          assert.ok(shown.smallest >= 10, `figures shrank to ${shown.smallest}px`);
        });
      }
    }

    await t.test('figures grow back when the window widens', async () => {
      await view.page.setViewportSize({ width: 1120, height: 768 });
      await view.page.evaluate(async () => {
        window.__fake.summary = { currency: 'XOF', paid_month: 146620000 };
        await (await import('./bridge.js')).load();
      });
      const size = () => view.page.$eval('.pulse > .tile:nth-child(2) .tile__n', (el) => parseFloat(getComputedStyle(el).fontSize));
      const narrow = await size();
      assert.ok(narrow < 22 && narrow >= 16, `shrunk to ${narrow}`);
      await view.page.setViewportSize({ width: 760, height: 768 });
      await view.page.waitForFunction(() => parseFloat(getComputedStyle(
        document.querySelector('.pulse > .tile:nth-child(2) .tile__n')).fontSize) === 22);
    });
  } finally {
    await view.close();
  }
});

// The toast sits in the top bar between the brand and the refresh button: whatever
// its length or the window's width, it lies over no control. 507 px is the narrowest
// window (760 px) with its text at 1.5 times the size.
test('the toast never covers a control', async (t) => {
  const messages = ['Opening CRM…',
    'Couldn\'t open Inventory: the system cannot find the file specified, so nothing was started'];
  for (const width of [507, 760, 1120, 1920]) {
    await t.test(`${width} px`, async () => {
      const view = await openPage({ summary: fullRecord({ has_quotes: false, installed_count: TOOLS.length - 1 }),
        viewport: { width, height: 520 } });
      try {
        for (const message of messages) {
          const overlaps = await view.page.evaluate(async (text) => {
            const toast = document.getElementById('toast');
            toast.style.transition = 'none';
            (await import('./notice.js')).showToast(text);
            const box = toast.getBoundingClientRect();
            // The controls in sight: those the pointer can reach (the toast lets it
            // through; the opaque bar hides what has scrolled beneath it).
            const found = [...document.querySelectorAll('button')].filter((button) => {
              const b = button.getBoundingClientRect();
              const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
              return hit && button.contains(hit)
                && b.left < box.right && box.left < b.right && b.top < box.bottom && box.top < b.bottom;
            }).map((button) => button.getAttribute('aria-label') || button.textContent);
            if (box.left < 0 || box.right > innerWidth || box.top < 0) found.push('outside the window');
            return found;
          }, message);
          assert.deepEqual(overlaps, [], message);
          // Scrolled to the end of the page, where the bundle's button is.
          await view.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
          assert.deepEqual(await view.page.evaluate(() => {
            const box = document.getElementById('toast').getBoundingClientRect();
            const b = document.querySelector('.btn-bundle').getBoundingClientRect();
            return b.left < box.right && box.left < b.right && b.top < box.bottom && box.top < b.bottom;
          }), false, message);
        }
      } finally {
        await view.close();
      }
    });
  }
});
