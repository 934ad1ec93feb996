// Six months of money in beside money spent, drawn by the page itself: each bar
// carries its amount, and a money scale stands beside them, so a month far above
// the others leaves theirs readable. The current month is marked "so far", and the
// part of its bar dated after today is drawn apart. A screen reader gets the same
// figures as a small table.
import { count, currencyPrefix, esc, moneyHtml, moneyText, monthName, pad2, parseDay } from './format.js';
import { currencyOf, isRecord, monthsOf, needOf, state, stateOf, yearMonthsOf } from './state.js';
import { MISSING_WORDS, missingHtml } from './notice.js';

// The height of the chart's tallest bar; the amounts above the bars take the
// room the stylesheet adds over it.
const CHART_BAR_PX = 130;
// Amounts above the bars shrink to fit beside each other, down to this size.
const AMOUNT_MIN_PX = 8;

// A step for the chart's money scale: 1, 2, 2.5 or 5 times a power of ten, so
// that about three steps reach the highest amount.
export function scaleStep(highest) {
  const rough = highest / 3;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 2.5, 5, 10].find((m) => m * power >= rough);
  return step * power;
}

// Positions and heights travel in data attributes and are set through the
// element's style after the markup is in place: the content policy refuses a
// style attribute written in markup.
// The scale's steps, when every line shares one scale: a label beside the plot and a
// faint rule across it, and the widest label (which sizes the scale's column).
function scaleMarks(drawn, tops, oneScale, highest) {
  const marks = { ticks: [], rules: [], widest: '' };
  const scaleTop = oneScale ? tops.get(drawn[0].key) : 0;
  if (scaleTop > 0) {
    const step = scaleStep(highest);
    for (let v = 0; v <= scaleTop + step / 2; v += step) {
      const at = (v / scaleTop * CHART_BAR_PX).toFixed(1);
      const label = esc(moneyText(v, drawn[0].code, true));
      if (label.length > marks.widest.length) marks.widest = label;
      marks.ticks.push('<span class="trend__tick" data-bottom="' + at + '">' + label + '</span>');
      marks.rules.push('<span class="trend__rule" data-bottom="' + at + '"></span>');
    }
  }
  return marks;
}

// The chart's labels leave out a currency code Intl does not take (moneyText); the
// legend names it once, in a box that cuts it short where it is long.
function codeNote(drawn) {
  const prefixes = [...new Set(drawn.map((line) => currencyPrefix(line.code)).filter(Boolean))];
  return prefixes.map((prefix) => '<span class="trend__note">amounts in <span class="money__code">' + esc(prefix)
    + '</span></span>').join('');
}

// This month's rows dated after today, per series: the whole month's bar draws
// them apart from the part through today.
function laterOf(key, whole) {
  const periods = state.dashboard.periods;
  const later = isRecord(periods) && isRecord(periods.month) && isRecord(periods.month.later)
    ? periods.month.later[key] : undefined;
  return typeof later === 'number' && later > 0 && Number.isFinite(whole) && later <= whole ? later : 0;
}

export function chartHtml() {
  const yearMonths = yearMonthsOf();
  if ((state.period === 'year' || state.period === 'last_year') && yearMonths) return yearChartHtml(yearMonths);
  const months = monthsOf();
  if (!months.length) return '';
  const series = [
    { key: 'money_in', name: 'Money in', cls: 'in', pairs: needOf('months_in') },
    { key: 'spent', name: 'Spent', cls: 'out', pairs: needOf('months_spent') },
  ].map((line) => ({ ...line, state: stateOf(line.pairs), code: currencyOf(line.pairs) }));
  // With neither series known there is nothing to draw; the tiles already say why.
  const drawn = series.filter((line) => line.state === 'known');
  if (!drawn.length) return '';
  // Amounts in different currencies are never drawn against one scale: each
  // series then has its own, and no scale is shown.
  const oneScale = new Set(drawn.map((line) => line.code)).size === 1;
  const highestOf = (lines) => Math.max(0, ...lines.flatMap((line) => months.map((m) => count(m[line.key])))
    .filter((v) => Number.isFinite(v)));
  const topOf = (lines) => {
    const highest = highestOf(lines);
    return highest > 0 ? Math.ceil(highest / scaleStep(highest)) * scaleStep(highest) : 0;
  };
  const tops = new Map(drawn.map((line) => [line.key, topOf(oneScale ? drawn : [line])]));
  const current = months.length - 1;

  const { ticks, rules, widest } = scaleMarks(drawn, tops, oneScale, highestOf(drawn));
  const later = new Map(series.map((line) => [line.key, laterOf(line.key, count(months[current][line.key]))]));
  const columns = months.map((m, i) => '<div class="trend__month' + (i === current ? ' trend__month--so-far' : '')
    + '">' + drawn.map((line) => {
      const v = count(m[line.key]);
      const top = tops.get(line.key);
      const height = top > 0 && v > 0 && Number.isFinite(v) ? v / top * CHART_BAR_PX : 0;
      const laterPart = i === current && height > 0 ? later.get(line.key) : 0;
      return '<div class="trend__slot"><span class="trend__amount">' + esc(moneyText(v, line.code, true)) + '</span>'
        + '<div class="trend__bar trend__bar--' + line.cls + (height > 0 ? '' : ' trend__bar--empty')
        + '" data-height="' + height.toFixed(1) + '">'
        + (laterPart > 0 ? '<div class="trend__later" data-height="' + (laterPart / top * CHART_BAR_PX).toFixed(1) + '"></div>' : '')
        + '</div></div>';
    }).join('') + '</div>');
  const anyLater = drawn.some((line) => later.get(line.key) > 0);
  const legend = series.map((line) => '<span class="trend__key"><span class="trend__swatch trend__swatch--'
    + line.cls + '"></span>' + line.name + (line.state === 'known' ? '' : ' ' + missingHtml(line.state)) + '</span>')
    .concat(anyLater ? ['<span class="trend__key"><span class="trend__swatch trend__swatch--later"></span>'
      + 'dated after today</span>'] : []);
  const cell = (m, line, i) => {
    if (line.state !== 'known') return MISSING_WORDS[line.state];
    const part = i === current ? later.get(line.key) : 0;
    return moneyHtml(m[line.key], line.code)
      + (part > 0 ? ', of which ' + moneyHtml(part, line.code) + ' dated after today' : '');
  };
  const rows = months.map((m, i) => '<tr><th scope="row">' + monthName(m.month, 'long')
    + (i === current ? ' (so far)' : '') + '</th>'
    + series.map((line) => '<td>' + cell(m, line, i) + '</td>').join('') + '</tr>');
  return '<h2 class="section-label" id="trend-title">Last six months</h2>'
    + '<div class="trend">'
    + '<div class="trend__legend" aria-hidden="true">' + legend.join('')
    + (oneScale ? '' : '<span class="trend__note">each to its own scale: they are in different currencies</span>')
    + codeNote(drawn) + '</div>'
    + '<div class="trend__chart" aria-hidden="true">'
    + '<div class="trend__scale">' + ticks.join('')
    + '<span class="trend__size">' + widest + '</span></div>'
    + '<div class="trend__plot">' + rules.join('') + columns.join('') + '</div>'
    + '<div class="trend__months">'
    + months.map((m, i) => '<span>' + monthName(m.month, 'short')
      + (i === current ? ' <span class="trend__so-far">so far</span>' : '') + '</span>').join('') + '</div>'
    + '</div>'
    // The table sits in a clipped box: a table is never narrower than its figures.
    + '<div class="sr-only"><table aria-labelledby="trend-title"><thead><tr><th scope="col">Month</th>'
    + series.map((line) => '<th scope="col">' + line.name + '</th>').join('') + '</tr></thead><tbody>'
    + rows.join('') + '</tbody></table></div>'
    + '</div>';
}

// Gives the drawn chart its positions and heights.
export function placeChart(root) {
  for (const el of root.querySelectorAll('.trend [data-bottom]')) el.style.bottom = el.dataset.bottom + 'px';
  for (const el of root.querySelectorAll('.trend [data-height]')) el.style.height = el.dataset.height + 'px';
}

// An amount above a bar stays within its bar's share of the month, so the two
// amounts of a month never run into each other.
export function fitAmounts() {
  for (const amount of document.querySelectorAll('#content .trend__amount')) {
    amount.style.fontSize = '';
    amount.classList.remove('trend__amount--wrap');
    const room = amount.parentElement.clientWidth;
    let size = parseFloat(getComputedStyle(amount).fontSize);
    while (amount.scrollWidth > room && size > AMOUNT_MIN_PX) {
      size = Math.max(AMOUNT_MIN_PX, size - 0.5);
      amount.style.fontSize = size + 'px';
    }
    // Still too wide at the smallest size: it wraps rather than run into its neighbour.
    if (amount.scrollWidth > room) amount.classList.add('trend__amount--wrap');
  }
}

// The year chosen (this year or last) month by month, each month beside the same
// month a year earlier: money in solid beside its year-earlier outline, spent
// striped beside its dashed outline. A month still to come has no bars, never a
// zero. The amounts are in the screen-reader table and on the scale: forty-eight
// bars leave no room for an amount on each.
function yearChartHtml(yearMonths) {
  const today = parseDay(state.dashboard.today);
  if (!today) return '';
  const year = state.period === 'year' ? today.year : today.year - 1;
  const byMonth = new Map(yearMonths.filter((m) => typeof m.month === 'string').map((m) => [m.month, m]));
  const series = [
    { key: 'money_in', name: 'Money in', cls: 'in', pairs: needOf('year_months_in') },
    { key: 'spent', name: 'Spent', cls: 'out', pairs: needOf('year_months_spent') },
  ].map((line) => ({ ...line, state: stateOf(line.pairs), code: currencyOf(line.pairs) }));
  const drawn = series.filter((line) => line.state === 'known');
  if (!drawn.length) return '';
  const oneScale = new Set(drawn.map((line) => line.code)).size === 1;
  const rows = Array.from({ length: 12 }, (_, i) => {
    const key = (y) => y + '-' + pad2(i + 1);
    return { month: key(year), now: byMonth.get(key(year)) ?? null, ago: byMonth.get(key(year - 1)) ?? null };
  });
  const amount = (m, line) => (m ? count(m[line.key]) : NaN);
  const highestOf = (lines) => Math.max(0, ...lines.flatMap((line) => rows.flatMap((r) => [amount(r.now, line),
    amount(r.ago, line)])).filter((v) => Number.isFinite(v)));
  const topOf = (lines) => {
    const highest = highestOf(lines);
    return highest > 0 ? Math.ceil(highest / scaleStep(highest)) * scaleStep(highest) : 0;
  };
  const tops = new Map(drawn.map((line) => [line.key, topOf(oneScale ? drawn : [line])]));
  const current = year === today.year ? today.month - 1 : -1;

  const { ticks, rules, widest } = scaleMarks(drawn, tops, oneScale, highestOf(drawn));
  const bar = (m, line, ago) => {
    if (!m) return '<div class="trend__slot"></div>';
    const v = amount(m, line);
    const top = tops.get(line.key);
    const height = top > 0 && v > 0 && Number.isFinite(v) ? v / top * CHART_BAR_PX : 0;
    return '<div class="trend__slot"><div class="trend__bar trend__bar--' + line.cls + (ago ? ' trend__bar--ago' : '')
      + (height > 0 ? '' : ' trend__bar--empty') + '" data-height="' + height.toFixed(1) + '"></div></div>';
  };
  const columns = rows.map((r, i) => '<div class="trend__month trend__month--year' + (i === current ? ' trend__month--so-far' : '')
    + '">' + drawn.map((line) => bar(r.now, line, false) + bar(r.ago, line, true)).join('') + '</div>');
  const legend = series.flatMap((line) => [[line, year, ''], [line, year - 1, ' trend__swatch--ago']]).map(([line, y, ago]) =>
    '<span class="trend__key"><span class="trend__swatch trend__swatch--' + line.cls + ago + '"></span>' + line.name + ' '
    + y + (line.state === 'known' ? '' : ' ' + missingHtml(line.state)) + '</span>');
  const cell = (m, line) => {
    if (line.state !== 'known') return MISSING_WORDS[line.state];
    if (!m) return 'still to come';
    return m[line.key] === null ? MISSING_WORDS.unread : moneyHtml(m[line.key], line.code);
  };
  const tableRows = rows.map((r, i) => '<tr><th scope="row">' + monthName(r.month, 'long', false)
    + (i === current ? ' (so far)' : '') + '</th>'
    + series.map((line) => '<td>' + cell(r.now, line) + '</td><td>' + cell(r.ago, line) + '</td>').join('') + '</tr>');
  return '<h2 class="section-label" id="trend-title">' + year + ' beside ' + (year - 1) + '</h2>'
    + '<div class="trend trend--year">'
    + '<div class="trend__legend" aria-hidden="true">' + legend.join('')
    + (oneScale ? '' : '<span class="trend__note">each to its own scale: they are in different currencies</span>')
    + codeNote(drawn) + '</div>'
    + '<div class="trend__chart" aria-hidden="true">'
    + '<div class="trend__scale">' + ticks.join('') + '<span class="trend__size">' + widest + '</span></div>'
    + '<div class="trend__plot">' + rules.join('') + columns.join('') + '</div>'
    + '<div class="trend__months">'
    + rows.map((r, i) => '<span>' + monthName(r.month, 'short', false)
      + (i === current ? ' <span class="trend__so-far">so far</span>' : '') + '</span>').join('') + '</div>'
    + '</div>'
    + '<div class="sr-only"><table aria-labelledby="trend-title"><thead><tr><th scope="col">Month</th>'
    + series.map((line) => '<th scope="col">' + line.name + ' ' + year + '</th><th scope="col">' + line.name + ' '
      + (year - 1) + '</th>').join('') + '</tr></thead><tbody>'
    + tableRows.join('') + '</tbody></table></div>'
    + '</div>';
}
