// On paper: the Print button, and the print layout on one page of A4 and of Letter,
// black on white, with every figure whole and no buttons but the chips' words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, fullRecord, fullExtra } from './harness.mjs';

const openPage = sharedBrowser();

// Pages in a PDF as Chromium writes it: one page object each.
const pageCount = (pdf) => (pdf.toString('latin1').match(/\/Type\s*\/Page(?![a-z])/g) ?? []).length;

test('the Print button prints the page', async () => {
  const view = await openPage({ summary: fullRecord(), extra: fullExtra() });
  try {
    await view.page.evaluate(() => {
      window.__printed = 0;
      window.print = () => { window.__printed += 1; };
    });
    await view.page.click('.topbar button[aria-label="Print"]');
    assert.equal(await view.page.evaluate(() => window.__printed), 1);
  } finally {
    await view.close();
  }
});

test('printed: one page on A4 and on Letter, the figures whole, black on white', async (t) => {
  // Something in every part that prints: a comparison, later-dated rows, chips and a notice.
  const view = await openPage({
    summary: fullRecord({ business_name: 'Brightside Bakery & Sons, Fine Breads and Pastries Since 1921' }),
    unread: [{ tool: 'crm', code: 'too_slow', reason: 'reading it took too long', fields: ['contacts'],
      file: '/home/owner/.local/share/com.tallowby.crm/crm.db' }],
    extra: fullExtra({
      periods: { month: { from: '2026-12-01', through: '2026-12-15', money_in: 6320, spent: 1840.5,
        later: { money_in: 1850, spent: 0 },
        previous: { from: '2026-11-01', through: '2026-11-15', money_in: 2820, spent: 1022.5 },
        year_ago: { from: '2025-12-01', through: '2025-12-15', money_in: 1, spent: 1 } } },
    }),
  });
  try {
    await view.page.emulateMedia({ media: 'print' });
    await t.test('what is on paper', async () => {
      const paper = await view.page.evaluate(() => {
        const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility === 'visible';
        const whole = (el) => el.scrollWidth <= el.clientWidth + 1;
        const text = (selector) => [...document.querySelectorAll(selector)].filter(shown)
          .map((el) => el.textContent.replace(/[\s\u00a0]+/g, ' ').trim());
        return {
          printed: text('#printed')[0],
          choice: text('.periods .seg__l, .periods .seg__b'),
          figures: text('.pulse .tile__n'),
          later: text('.tile__later'),
          chips: text('.attn .achip'),
          clipped: [...document.querySelectorAll('.pulse .tile > *, .attn .achip')].filter((el) => !whole(el))
            .map((el) => el.textContent),
          // Controls left on paper: the chips, as the list of what needs attention.
          buttons: [...document.querySelectorAll('button')].filter(shown).filter((el) => !el.matches('.achip')).length,
          gone: ['.trend', '.tools', '.os', '.quick'].filter((s) => document.querySelector(s) && shown(document.querySelector(s))),
          ink: [...new Set([...document.querySelectorAll('.tile__n, .tile__cmp, .achip')].map((el) => getComputedStyle(el).color))],
          ground: getComputedStyle(document.body).backgroundColor,
        };
      });
      assert.match(paper.printed, /^Brightside Bakery & Sons, Fine Breads and Pastries Since 1921 · Printed \w+ \d+, \d{4}/);
      assert.deepEqual(paper.choice, ['Period', 'This month', 'Compare with', 'Previous period']);
      assert.deepEqual(paper.figures, ['$4,479.50', '$6,320.00', '$1,840.50', '$2,150.75']);
      assert.deepEqual(paper.later, ['and $1,850.00 dated after today']);
      assert.equal(paper.chips.length, 4);
      assert.deepEqual([paper.clipped, paper.buttons, paper.gone], [[], 0, []]);
      assert.deepEqual([paper.ink, paper.ground], [['rgb(0, 0, 0)'], 'rgb(255, 255, 255)']);
    });
    for (const format of ['A4', 'Letter']) {
      await t.test(format, async () => {
        assert.equal(pageCount(await view.page.pdf({ format, printBackground: true })), 1);
      });
    }
  } finally {
    await view.close();
  }
});
