// Money text: currency prefix and the web view's locale for the amount.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from './harness.mjs';

const openPage = sharedBrowser();

// [currency, amount, English text, German text]; undefined currency means the field is absent.
const CASES = [
  ['USD', 1234.5, '$1,234.50', '$1.234,50'],
  ['EUR', 1234.5, '€1,234.50', '€1.234,50'],
  ['GBP', 0.005, '£0.01', '£0,01'],
  ['JPY', 1234, '¥1,234.00', '¥1.234,00'],
  ['INR', 1234567.891, '₹1,234,567.89', '₹1.234.567,89'],
  ['GHS', 7, 'GH₵7.00', 'GH₵7,00'],
  ['XAF', 7, 'FCFA7.00', 'FCFA7,00'],
  ['PHP', 7, '₱7.00', '₱7,00'],
  ['USD', -50, '$-50.00', '$-50,00'],
  ['USD', null, '$0.00', '$0,00'],
  ['USD', undefined, '$0.00', '$0,00'],
  ['CHF', 1234.5, 'CHF 1,234.50', 'CHF 1.234,50'],
  ['usd', 1, 'usd 1.00', 'usd 1,00'],
  ['constructor', 1, 'constructor 1.00', 'constructor 1,00'],
  ['toString', 1, 'toString 1.00', 'toString 1,00'],
  ['__proto__', 1, '__proto__ 1.00', '__proto__ 1,00'],
  ['', 1, '$1.00', '$1,00'],
  [null, 1, '$1.00', '$1,00'],
  [undefined, 1, '$1.00', '$1,00'],
  ['<b>', 1, '&lt;b&gt; 1.00', '&lt;b&gt; 1,00'],
];

async function formatAll(locale) {
  const view = await openPage({ locale, summary: {} });
  try {
    return await view.page.evaluate((cases) => cases.map(([currency, amount]) => {
      summary = currency === undefined ? {} : { currency };
      return fmtMoney(amount === undefined ? undefined : amount);
    }), CASES);
  } finally {
    await view.close();
  }
}

// Chromium's German minus sign is the ASCII hyphen-minus, as in English.
for (const [locale, column] of [['en-US', 2], ['de-DE', 3]]) {
  test(`fmtMoney in ${locale}`, async () => {
    const got = await formatAll(locale);
    const rows = CASES.map((c, i) => [String(c[0]), c[1], got[i]]);
    assert.deepEqual(rows, CASES.map((c) => [String(c[0]), c[1], c[column]]));
  });
}

test('the drawn figures use the locale and the snapshot currency', async () => {
  const view = await openPage({
    locale: 'de-DE',
    summary: { currency: 'EUR', profit_month: -1500.25, paid_month: 1000000, has_inventory: true, stock_value: 99.999 },
  });
  try {
    const figures = await view.page.$$eval('.tile__n', (els) => els.map((el) => el.textContent));
    assert.deepEqual(figures, ['€-1.500,25', '€1.000.000,00', '€0,00', '€0,00']);
    assert.equal(await view.page.$eval('.tools > .tcard:nth-child(3) .tcard__stat', (el) => el.textContent),
      '€100,00 in stock');
  } finally {
    await view.close();
  }
});
