// Stylesheet behaviour that matters to the user: the narrow layouts, the
// sticky top bar, the toast that never takes a click, no text selection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord } from './harness.mjs';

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

test('top bar stays put while the content scrolls, and the toast draws above it', async () => {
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

    const stacking = await view.page.evaluate(() => ({
      bar: getComputedStyle(document.querySelector('.topbar')).zIndex,
      toast: getComputedStyle(document.getElementById('toast')).zIndex,
    }));
    assert.deepEqual(stacking, { bar: '50', toast: '99' });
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
    const target = await view.page.evaluate(() => {
      showToast('A long message that covers the bottom of the window for a moment');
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

test('no text on the page can be selected', async () => {
  const view = await openPage({ summary: fullRecord() });
  try {
    const selectable = await view.page.evaluate(() => [...document.querySelectorAll('body, body *')]
      .filter((el) => getComputedStyle(el).userSelect !== 'none')
      .map((el) => el.className || el.tagName));
    assert.deepEqual(selectable, []);
    await view.page.mouse.move(30, 100);
    await view.page.mouse.down();
    await view.page.mouse.move(700, 600, { steps: 5 });
    await view.page.mouse.up();
    assert.equal(await view.page.evaluate(() => String(window.getSelection())), '');
  } finally {
    await view.close();
  }
});
