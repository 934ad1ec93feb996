// Money text: one formatter, the web view's locale and the figure's own currency;
// a loss has its sign before the symbol.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from './harness.mjs';

const openPage = sharedBrowser();

// [currency, amount, English text, German text]; undefined currency means the field is absent.
// Spaces stand for the no-break spaces the formatter writes.
const CASES = [
  ['USD', 1234.5, '$1,234.50', '1.234,50 $'],
  ['EUR', 1234.5, '€1,234.50', '1.234,50 €'],
  ['GBP', 0.005, '£0.01', '0,01 £'],
  ['JPY', 1234, '¥1,234', '1.234 ¥'],
  ['INR', 1234567.891, '₹1,234,567.89', '1.234.567,89 ₹'],
  ['USD', -1621.8, '-$1,621.80', '-1.621,80 $'],
  ['USD', -234567890423.15, '-$234,567,890,423.15', '-234.567.890.423,15 $'],
  ['CHF', -1234.5, '-CHF 1,234.50', '-1.234,50 CHF'],
  ['USD', null, '$0.00', '0,00 $'],
  ['USD', undefined, '$0.00', '0,00 $'],
  ['', 1, '$1.00', '1,00 $'],
  [null, 1, '$1.00', '1,00 $'],
  [undefined, 1, '$1.00', '1,00 $'],
  // Not a currency code Intl takes: the code, then the amount, the sign first.
  ['constructor', 1, 'constructor 1.00', 'constructor 1,00'],
  ['__proto__', -1, '-__proto__ 1.00', '-__proto__ 1,00'],
  ['<b>', 1, '<b> 1.00', '<b> 1,00'],
];

async function formatAll(locale) {
  const view = await openPage({ locale, summary: {} });
  try {
    return await view.page.evaluate(async (cases) => {
      const { moneyText, moneyHtml } = await import('./format.js');
      return cases.map(([currency, amount]) => [moneyText(amount, currency), moneyHtml(amount, currency)]);
    }, CASES);
  } finally {
    await view.close();
  }
}

for (const [locale, column] of [['en-US', 2], ['de-DE', 3]]) {
  test(`money text in ${locale}`, async () => {
    const got = await formatAll(locale);
    const rows = CASES.map((c, i) => [String(c[0]), c[1], got[i][0].replace(/\u00a0/g, ' ')]);
    assert.deepEqual(rows, CASES.map((c) => [String(c[0]), c[1], c[column]]));
    // The markup form is the same text, escaped, in a box that keeps it whole (a code
    // Intl does not take in a box of its own, which may cut it short but never the amount).
    const escaped = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    assert.deepEqual(got.map(([, html]) => [html.startsWith('<span class="money">'), html.replace(/<\/?span[^>]*>/g, '')]),
      got.map(([text]) => [true, escaped(text)]));
  });
}

test('the drawn figures use the locale and each tool\'s currency', async () => {
  const view = await openPage({
    locale: 'de-DE',
    summary: { currency: 'EUR', paid_month: 1000000, expenses_month: 1001500.25, has_inventory: true, stock_value: 99.999 },
    extra: { currencies: { invoice: 'EUR', inventory: 'SEK', expenses: 'EUR' } },
  });
  try {
    const figures = await view.page.$$eval('.tile__n', (els) => els.map((el) => el.textContent.replace(/\u00a0/g, ' ')));
    assert.deepEqual(figures, ['-1.500,25 €', '1.000.000,00 €', '1.001.500,25 €', '0,00 €']);
    assert.equal(await view.page.$eval('.tools > .tcard:nth-child(3) .tcard__stat',
      (el) => el.textContent.replace(/\u00a0/g, ' ')), '100,00 SEK in stock at cost');
  } finally {
    await view.close();
  }
});
