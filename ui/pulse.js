// The money tiles: profit, money in and spent over the chosen period, each with
// its span and its comparison in words, and what is outstanding now.
import { count, countText, dayText, esc, LOCALE, moneyHtml, monthName, parseDay, spanText } from './format.js';
import {
  chosenPeriod, currencyOf, isRecord, needOf, periodFigures, periodNeeds, state, stateOf, summaryCurrency,
} from './state.js';
import { missingHtml } from './notice.js';
import { periodChoiceHtml } from './period.js';

// A rise beyond this many times is shown as a bound, not as a number that tells nothing.
const MULTIPLE_CAP = 999;
// A change of more than 100 % reads as a multiple ("2.7× Nov 1–18"): one decimal
// below ten times, whole numbers above.
const multiples = [new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 1 }),
  new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0 })];

// The label comes first in the document so a screen reader says what a figure
// is before the figure; the stylesheet still draws the figure on top. `span`
// says what time the figure covers; `note` compares it. A span that ends before
// the figure's records begin has no result: `before` says so in place of an
// amount, and nothing is compared with it.
function tileHtml(label, figureState, figure, figureClass, span, note, before = '') {
  let body = figureState === 'known' ? figure : missingHtml(figureState);
  let cls = figureState === 'known' ? (figureClass ? 'tile__n ' + figureClass : 'tile__n') : 'tile__n tile__n--none';
  if (figureState === 'known' && before) [body, cls] = [before, 'tile__n tile__n--before'];
  return '<div class="tile"><div class="tile__l">' + label + '</div>'
    + '<div class="' + cls + '">' + body + '</div>'
    + (span ? '<div class="tile__span">' + span + '</div>' : '')
    + (figureState === 'known' && !before ? note : '') + '</div>';
}

// Words that must not break inside (a date range, a month, "records start …").
const nobr = (html) => '<span class="nobr">' + html + '</span>';

// A gain green, a loss red, no profit at all neither.
function profitClass(profit) {
  if (profit > 0) return 'green';
  return profit < 0 ? 'red' : '';
}

// The first day of each figure's records, where the native side read it: a
// "YYYY-MM-DD" or null (none yet, or not known).
function firstDates() {
  const raw = isRecord(state.dashboard.first_dates) ? state.dashboard.first_dates : {};
  const known = (figure, key) => (stateOf(needOf(figure)) === 'known' && parseDay(raw[key]) ? raw[key] : null);
  return { in: known('first_money_in', 'money_in'), spent: known('first_spent', 'spent') };
}

// "No records before Jul 2026" when the span ends before the latest of `firsts`
// (a profit needs both), else ''.
function beforeRecords(span, firsts) {
  if (!span || !span.through) return '';
  const after = firsts.filter((first) => first !== null && span.through < first).sort().at(-1);
  return after ? 'No records before ' + nobr(monthName(after.slice(0, 7), 'short', true)) : '';
}

// The first record a comparison's span starts a month or more before, or null: such a
// span would count months the records do not reach, so no result is drawn from it.
function recordsStartAfter(base, firsts) {
  if (!base || !base.from) return null;
  return firsts.filter((first) => first !== null && base.from.slice(0, 7) < first.slice(0, 7)).sort().at(-1) ?? null;
}

// The direction's shape, drawn rather than written: WebKitGTK puts the text of an
// aria-hidden character into its parent's text all the same, a drawing it leaves out.
const ARROW_PATHS = { up: 'M5 1 9.5 9h-9z', down: 'M5 9 9.5 1h-9z', same: 'M1 2.5h8v1.8H1zM1 5.7h8v1.8H1z' };

function arrowSvg(direction) {
  return '<svg class="tile__arrow tile__arrow--' + direction + '" viewBox="0 0 10 10" aria-hidden="true"'
    + ' focusable="false"><path d="' + ARROW_PATHS[direction] + '"/></svg>';
}

// An amount the native side could not sum (JSON null) or did not send.
const isAmount = (v) => typeof v === 'number' && Number.isFinite(v);

// A figure against the span it is compared with, in words first: an arrow drawn
// and, for a screen reader, a word for the direction; colour only on top.
// `kind` is 'profit' (never a percentage: the difference in money, a loss now said
// in words and a loss before as its signed amount) or 'flow' (money in, spent: a
// percentage when both are above zero, a multiple past twice, otherwise the
// difference in money). `upIsGood` picks the colour; `code` is the currency of both
// amounts. `recordsStart` is the first record a compared span starts before.
function compareHtml({ kind, now, before, span, baseState, upIsGood, code, nothingYet, recordsStart }) {
  if (nothingYet) return '<div class="tile__cmp">' + nothingYet + '</div>';
  if (span === null) return '';
  if (recordsStart) {
    return '<div class="tile__cmp">vs ' + span + ': <span class="nobr">records start ' + dayText(recordsStart)
      + '</span></div>';
  }
  if (baseState !== 'known' || !isAmount(before)) {
    return '<div class="tile__cmp">vs ' + span + ' ' + missingHtml(baseState === 'known' ? 'unread' : baseState) + '</div>';
  }
  if (!isAmount(now)) return '';
  if (now === before) {
    return '<div class="tile__cmp">' + arrowSvg('same') + 'same as ' + span + '</div>';
  }
  const up = now > before;
  const tone = up === upIsGood ? 'good' : 'bad';
  const money = (v) => moneyHtml(v, code);
  let words;
  if (kind === 'flow' && now > 0 && before > 0 && now > 2 * before) {
    const times = now / before;
    const shownTimes = times > MULTIPLE_CAP ? '&gt;' + MULTIPLE_CAP : multiples[times < 10 ? 0 : 1].format(times);
    words = '<span class="sr-only">up </span>' + shownTimes + '× ' + span;
  } else if (kind === 'flow' && now > 0 && before > 0) {
    const percent = Math.abs(now - before) / before * 100;
    const shownPercent = percent < 0.5 ? '&lt;1' : String(Math.round(percent));
    words = '<span class="sr-only">' + (up ? 'up' : 'down') + ' </span>' + shownPercent + '% vs ' + span;
  } else {
    words = money(Math.abs(now - before)) + (up ? ' more than ' : ' less than ') + span;
    if (kind === 'flow' && before === 0) words += ', which had none';
    if (kind === 'profit' && now < 0) words = 'A loss · ' + words;
    if (kind === 'profit' && before < 0) words += ' (' + money(before) + ')';
  }
  return '<div class="tile__cmp tile__cmp--' + tone + '">' + arrowSvg(up ? 'up' : 'down') + words + '</div>';
}

// A figure read as null (a sum that was not a finite number) is not read; as
// everywhere, not read wins over not tracked.
function amountState(pairs, ...values) {
  return values.some((v) => v === null) ? 'unread' : stateOf(pairs);
}

// "and $1,850.00 dated after today": rows in the period dated after today, which
// its figure (so far, through today) leaves out.
function laterHtml(later, key, code) {
  const v = later ? later[key] : undefined;
  if (typeof v !== 'number' || !Number.isFinite(v) || v === 0) return '';
  return '<div class="tile__later">and ' + moneyHtml(v, code) + ' dated after today</div>';
}

export function pulseHtml(s) {
  const period = chosenPeriod();
  const figures = periodFigures() ?? { from: null, through: null, money_in: null, spent: null, base: null, later: null };
  const base = figures.base;
  const today = parseDay(state.dashboard.today);
  const thisYear = today ? today.year : new Date().getFullYear();
  const spanOf = (span, named) => (span && span.from && span.through
    ? nobr(esc(spanText(span.from, span.through, thisYear, named))) : null);
  const baseSpan = spanOf(base, true);

  const needs = periodNeeds();
  const inCode = currencyOf(needs.in);
  const spentCode = currencyOf(needs.spent);
  const profitNeeds = needs.profit.length ? needs.profit : [...needs.in, ...needs.spent];
  const profitCode = currencyOf(profitNeeds);
  const moneyIn = figures.money_in;
  const spent = figures.spent;
  const profit = count(moneyIn) - count(spent);
  const profitState = stateOf(profitNeeds) === 'known' && profitCode === null
    ? 'mixed' : amountState(profitNeeds, moneyIn, spent);
  const inState = amountState(needs.in, moneyIn);
  const spentState = amountState(needs.spent, spent);

  // On a period's first day with nothing recorded yet, there is nothing to compare.
  const firstDay = period.toDate && figures.from !== null && figures.from === figures.through;
  const nothingYet = (...values) => (firstDay && values.every((v) => v === 0) ? 'Nothing yet ' + period.words : '');
  const baseIn = base ? base.money_in : undefined;
  const baseSpent = base ? base.spent : undefined;
  const baseProfit = isAmount(baseIn) && isAmount(baseSpent) ? baseIn - baseSpent : null;
  const first = firstDates();
  const profitFirsts = [first.in, first.spent];

  const span = spanOf(figures, false);
  const overdue = stateOf(needOf('overdue')) === 'known' ? count(s.overdue_count) : 0;
  // How many are overdue goes beside "now", so the label keeps to one line; the
  // amount overdue and its age are the overdue chip's.
  const outstandingSpan = overdue !== 0 ? 'now · <span class="sub">' + countText(overdue) + ' overdue</span>' : 'now';
  const outstandingNeeds = needOf('outstanding');
  return '<h2 class="section-label" id="pulse-title">Money pulse</h2>' + periodChoiceHtml() + '<div class="pulse">'
    + tileHtml('Profit ' + period.words, profitState, moneyHtml(profit, profitCode ?? summaryCurrency()),
      profitClass(profit), span,
      compareHtml({
        kind: 'profit', now: profit, before: baseProfit, span: baseSpan,
        baseState: stateOf(profitNeeds), upIsGood: true, code: profitCode,
        nothingYet: nothingYet(moneyIn, spent), recordsStart: recordsStartAfter(base, profitFirsts),
      }), beforeRecords(figures, profitFirsts))
    + tileHtml('Money in · <span class="tile__what">paid invoices</span>', inState, moneyHtml(moneyIn, inCode), 'green',
      span, laterHtml(figures.later, 'money_in', inCode) + compareHtml({
        kind: 'flow', now: moneyIn, before: baseIn, span: baseSpan, baseState: stateOf(needs.in),
        upIsGood: true, code: inCode, nothingYet: nothingYet(moneyIn), recordsStart: recordsStartAfter(base, [first.in]),
      }), beforeRecords(figures, [first.in]))
    + tileHtml('Spent', spentState, moneyHtml(spent, spentCode), '', span,
      laterHtml(figures.later, 'spent', spentCode) + compareHtml({
        kind: 'flow', now: spent, before: baseSpent, span: baseSpan, baseState: stateOf(needs.spent),
        upIsGood: false, code: spentCode, nothingYet: nothingYet(spent), recordsStart: recordsStartAfter(base, [first.spent]),
      }), beforeRecords(figures, [first.spent]))
    + tileHtml('Outstanding', amountState(outstandingNeeds, s.outstanding),
      moneyHtml(s.outstanding, currencyOf(outstandingNeeds)), '', outstandingSpan, '')
    + '</div>';
}
