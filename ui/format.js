// Formatting: text from the snapshot made safe and short, money and dates in the
// locale's own forms. Nothing here reads the page's state.

// The locale every date and amount is written in: the engine's own, except the
// POSIX one a process gets with no language set (LANG=C), which writes "$ 3665.50",
// without digit groups, as no person writes money.
export const LOCALE = /posix/i.test(new Intl.NumberFormat().resolvedOptions().locale) ? 'en-US' : undefined;

// The longest text from the snapshot the page shows whole. A name, a currency, a
// path or a reason may be up to a megabyte; laid out whole it would freeze the page.
export const TEXT_MAX = 200;

// Text from the snapshot, at most TEXT_MAX characters, with an ellipsis when cut.
// Only the first TEXT_MAX + 1 code units are looked at, so the cost does not grow
// with the text; a cut never splits a character made of two code units.
export function bounded(s) {
  if (s === undefined || s === null) return '';
  const text = String(s);
  if (text.length <= TEXT_MAX) return text;
  let end = TEXT_MAX;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end) + '…';
}

// Every text from the snapshot passes through here before it reaches markup.
// Quotes stay as they are: escaped text goes into element content; attributes
// that hold snapshot text use escAttr.
export function esc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function escAttr(s) {
  return esc(s).replace(/"/g, '&quot;');
}

// Snapshot text for markup: bounded, then escaped. The one way such text reaches the page.
export function shown(s) {
  return esc(bounded(s));
}

export function shownAttr(s) {
  return escAttr(bounded(s));
}

// Snapshot numbers reach markup as numbers only: a non-number in a damaged or
// hostile record becomes NaN rather than text that could carry markup.
export function count(v) {
  return v === undefined || v === null ? 0 : Number(v);
}

// A count as the locale groups it ("149,999"); a non-number stays as it is ("NaN").
const counts = new Intl.NumberFormat(LOCALE);
export function countText(n) {
  return Number.isFinite(n) ? counts.format(n) : String(n);
}

// The noun after a count takes an "s" unless the count is exactly 1.
export function plural(n, noun) {
  return noun + (n === 1 ? '' : 's');
}

// "Invoice", "Invoice and CRM", "Invoice, Quotes and CRM".
export function joinWords(words, last = ' and ') {
  return words.length < 2 ? words.join('') : words.slice(0, -1).join(', ') + last + words.at(-1);
}

// Two digits, as a date writes a month or a day.
export function pad2(n) {
  return String(n).padStart(2, '0');
}

// A local date as YYYY-MM-DD.
export function localDay(date) {
  return date.getFullYear() + '-' + pad2(date.getMonth() + 1) + '-' + pad2(date.getDate());
}

// "2026-11-15" as {year, month, day}, or null.
export function parseDay(raw) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(raw));
  return m ? { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) } : null;
}

export function daysInMonth(year, month) {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// "2026-11" becomes the locale's month name ("Nov", "November", "November 2026");
// anything else is shown as it came, bounded and escaped.
export function monthName(raw, style, withYear = style === 'long') {
  const m = /^(\d{4})-(0[1-9]|1[0-2])$/.exec(String(raw));
  if (!m) return shown(raw);
  const options = { month: style, timeZone: 'UTC' };
  if (withYear) options.year = 'numeric';
  return new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, 1)).toLocaleDateString(LOCALE, options);
}

export function greetWord(date = new Date()) {
  const hour = date.getHours();
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

// A currency as the snapshot names it; "USD" when it names none, as get_summary does.
export function currencyCode(raw) {
  return raw === undefined || raw === null || raw === '' ? 'USD' : String(raw);
}

// One formatter per currency and style. A code Intl does not take (not three
// letters) is written, bounded, before a plain amount, sign first; `prefix` is
// that code, or '' where Intl writes the currency itself.
const formatters = new Map();
function moneyFormat(code, compact) {
  const key = code + (compact ? '/compact' : '');
  if (!formatters.has(key)) {
    const options = compact ? { notation: 'compact', maximumSignificantDigits: 3 } : {};
    let format;
    try {
      const intl = new Intl.NumberFormat(LOCALE, { style: 'currency', currency: code, ...options });
      format = { prefix: '', plain: (v) => intl.format(v), format: (v) => intl.format(v) };
    } catch {
      const plain = new Intl.NumberFormat(LOCALE,
        compact ? options : { minimumFractionDigits: 2, maximumFractionDigits: 2 });
      const prefix = bounded(code);
      format = {
        prefix,
        plain: (v) => (v < 0 ? '-' : '') + plain.format(Math.abs(v)),
        format: (v) => (v < 0 ? '-' : '') + prefix + '\u00a0' + plain.format(Math.abs(v)),
      };
    }
    formatters.set(key, format);
  }
  return formatters.get(key);
}

// The code written before a plain amount, or '' where the locale writes the currency.
export function currencyPrefix(code) {
  return moneyFormat(currencyCode(code), false).prefix;
}

// Money as the locale writes it: "-$1,621.80", "1.234,50 €". Plain text. `compact`
// ("$6.32K") is for the chart's labels, which leave out a code Intl does not take:
// a code of any length would push them over their months, so the chart names it once.
export function moneyText(v, code, compact = false) {
  const format = moneyFormat(currencyCode(code), compact);
  return compact ? format.plain(count(v)) : format.format(count(v));
}

// Money for markup: escaped, and never broken across lines. A code Intl does not
// take stands in its own box, cut with an ellipsis where it is long, so the code,
// however long, never hides the amount; its whole text is still there to read.
export function moneyHtml(v, code) {
  const format = moneyFormat(currencyCode(code), false);
  const n = count(v);
  if (!format.prefix) return '<span class="money">' + esc(format.format(n)) + '</span>';
  const [sign, amount] = n < 0 ? ['-', format.plain(-n)] : ['', format.plain(n)];
  return '<span class="money">' + sign + '<span class="money__code">' + esc(format.prefix) + '</span>\u00a0'
    + esc(amount) + '</span>';
}

// "2026-07-03" as the locale writes a day with its year ("Jul 3, 2026"); anything
// else as it came.
export function dayText(raw) {
  const d = parseDay(raw);
  if (!d) return shown(raw);
  return new Date(Date.UTC(d.year, d.month - 1, d.day)).toLocaleDateString(LOCALE,
    { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' });
}

// A date's span in the locale's own form: "Oct 1 – Dec 18", "Nov 1 – 15", "Nov 1";
// with the year when it is not `thisYear` ("Dec 1 – 18, 2025"); `named` writes a
// whole month or year by its name ("Nov", "2025"). Dates that are not real days
// are shown as they came. Plain text.
export function spanText(from, through, thisYear, named = false) {
  const a = parseDay(from);
  const b = parseDay(through);
  const real = (d) => d && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= daysInMonth(d.year, d.month);
  if (!real(a) || !real(b)) return bounded(from) + ' – ' + bounded(through);
  // A whole year is its number, a whole month its name: "2025", "Nov", "Nov 2025".
  const wholeMonths = named && a.day === 1 && b.day === daysInMonth(b.year, b.month);
  if (wholeMonths && a.year === b.year && a.month === 1 && b.month === 12) return String(a.year);
  if (wholeMonths && a.year === b.year && a.month === b.month) {
    return monthName(a.year + '-' + pad2(a.month), 'short', a.year !== thisYear);
  }
  const options = { month: 'short', day: 'numeric', timeZone: 'UTC' };
  if (a.year !== thisYear || b.year !== thisYear) options.year = 'numeric';
  const format = new Intl.DateTimeFormat(LOCALE, options);
  const at = (d) => new Date(Date.UTC(d.year, d.month - 1, d.day));
  // The range's thin spaces become plain ones, so the words read and match as typed;
  // between two days of one month the dash stands closed up, as in "Nov 1–15".
  const text = format.formatRange(at(a), at(b)).replace(/\u2009/g, ' ');
  return a.year === b.year && a.month === b.month ? text.replace(/\s*–\s*/, '–') : text;
}

// The avatar's letter: the name's first letter or digit, upper-cased ("<b>x</b>"
// gives "B"); "T" when it has none.
export function avatarLetter(name) {
  const first = /[\p{L}\p{N}]/u.exec(String(name ?? ''));
  return first ? first[0].toUpperCase() : 'T';
}
