// The money tiles: profit, money in and spent over the chosen period, each with
// its span and its comparison in words, and what is outstanding now.
import { count, esc, moneyHtml, parseDay, spanText } from './format.js';
import {
  chosenPeriod, currencyOf, needOf, periodFigures, periodNeeds, state, stateOf, summaryCurrency,
} from './state.js';
import { missingHtml } from './notice.js';
import { periodChoiceHtml } from './period.js';
import { overdueDetail } from './attention.js';

// Changes beyond this are shown as a bound, not as a number that tells nothing.
const PERCENT_CAP = 999;

// The label comes first in the document so a screen reader says what a figure
// is before the figure; the stylesheet still draws the figure on top. `span`
// says what time the figure covers; `note` compares it.
function tileHtml(label, figureState, figure, figureClass, span, note) {
  const body = figureState === 'known' ? figure : missingHtml(figureState);
  const cls = figureState === 'known' ? (figureClass ? 'tile__n ' + figureClass : 'tile__n') : 'tile__n tile__n--none';
  return '<div class="tile"><div class="tile__l">' + label + '</div>'
    + '<div class="' + cls + '">' + body + '</div>'
    + (span ? '<div class="tile__span">' + span + '</div>' : '')
    + (figureState === 'known' ? note : '') + '</div>';
}

// Null stands for a sum that was not a finite number and counts as 0; a
// missing field is not known to be 0 or more, so it shows red.
function profitClass(profit) {
  if (profit === undefined) return 'red';
  return count(profit) >= 0 ? 'green' : 'red';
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
// `kind` is 'profit' (never a percentage: the difference in money, and a loss on
// either side said in words) or 'flow' (money in, spent: a percentage only when
// both are above zero, otherwise the difference in money). `upIsGood` picks the
// colour; `code` is the currency of both amounts.
function compareHtml({ kind, now, before, span, baseState, upIsGood, code, nothingYet }) {
  if (nothingYet) return '<div class="tile__cmp">' + nothingYet + '</div>';
  if (span === null) return '';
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
  if (kind === 'flow' && now > 0 && before > 0) {
    const percent = Math.abs(now - before) / before * 100;
    const shownPercent = percent > PERCENT_CAP ? '&gt;' + PERCENT_CAP : percent < 0.5 ? '&lt;1' : String(Math.round(percent));
    words = '<span class="sr-only">' + (up ? 'up' : 'down') + ' </span>' + shownPercent + '% vs ' + span;
  } else {
    words = money(Math.abs(now - before)) + (up ? ' more than ' : ' less than ') + span;
    if (kind === 'flow' && before === 0) words += ', which had none';
    if (kind === 'profit' && now < 0) words = 'A loss · ' + words;
    if (kind === 'profit' && before < 0) words += ' · ' + span + ' was a loss of ' + money(-before);
  }
  return '<div class="tile__cmp tile__cmp--' + tone + '">' + arrowSvg(up ? 'up' : 'down') + words + '</div>';
}

// A figure read as null (a sum that was not a finite number) is not read; as
// everywhere, not read wins over not tracked.
function amountState(pairs, ...values) {
  return values.some((v) => v === null) ? 'unread' : stateOf(pairs);
}

export function pulseHtml(s) {
  const period = chosenPeriod();
  const figures = periodFigures() ?? { from: null, through: null, money_in: null, spent: null, base: null };
  const base = figures.base;
  const today = parseDay(state.dashboard.today);
  const thisYear = today ? today.year : new Date().getFullYear();
  const spanOf = (span, named) => (span && span.from && span.through
    ? esc(spanText(span.from, span.through, thisYear, named)) : null);
  const baseSpan = spanOf(base, true);

  const needs = periodNeeds();
  const inCode = currencyOf(needs.in);
  const spentCode = currencyOf(needs.spent);
  // This month's profit is the summary's own; any other period's is its money in less its spent.
  const isMonth = period.key === 'month';
  const profitNeeds = isMonth ? needOf('profit') : [...needs.in, ...needs.spent];
  const profitCode = currencyOf(profitNeeds);
  const moneyIn = figures.money_in;
  const spent = figures.spent;
  const profit = isMonth ? s.profit_month : (isAmount(moneyIn) && isAmount(spent) ? moneyIn - spent : null);
  const profitState = stateOf(profitNeeds) === 'known' && profitCode === null
    ? 'mixed' : amountState(profitNeeds, moneyIn, spent, isMonth ? s.profit_month : undefined);
  const inState = amountState(needs.in, moneyIn);
  const spentState = amountState(needs.spent, spent);

  // On a period's first day with nothing recorded yet, there is nothing to compare.
  const firstDay = period.toDate && figures.from !== null && figures.from === figures.through;
  const nothingYet = (...values) => (firstDay && values.every((v) => v === 0) ? 'Nothing yet ' + period.words : '');
  const baseIn = base ? base.money_in : undefined;
  const baseSpent = base ? base.spent : undefined;
  const baseProfit = isAmount(baseIn) && isAmount(baseSpent) ? baseIn - baseSpent : null;

  const span = spanOf(figures, false);
  const overdue = stateOf(needOf('overdue')) === 'known' ? count(s.overdue_count) : 0;
  const outstandingLabel = overdue !== 0
    ? 'Outstanding · <span class="sub">' + overdue + ' overdue' + overdueDetail() + '</span>'
    : 'Outstanding';
  const outstandingNeeds = needOf('outstanding');
  return '<h2 class="section-label" id="pulse-title">Money pulse</h2>' + periodChoiceHtml() + '<div class="pulse">'
    + tileHtml('Profit ' + period.words, profitState, moneyHtml(profit, profitCode ?? summaryCurrency()),
      profitClass(profit), span,
      compareHtml({
        kind: 'profit', now: isAmount(profit) ? profit : count(profit), before: baseProfit, span: baseSpan,
        baseState: stateOf([...needs.in, ...needs.spent]), upIsGood: true, code: profitCode,
        nothingYet: nothingYet(moneyIn, spent),
      }))
    + tileHtml('Money in · <span class="tile__what">paid invoices</span>', inState, moneyHtml(moneyIn, inCode), 'green',
      span, compareHtml({
        kind: 'flow', now: moneyIn, before: baseIn, span: baseSpan, baseState: stateOf(needs.in),
        upIsGood: true, code: inCode, nothingYet: nothingYet(moneyIn),
      }))
    + tileHtml('Spent', spentState, moneyHtml(spent, spentCode), '', span, compareHtml({
      kind: 'flow', now: spent, before: baseSpent, span: baseSpan, baseState: stateOf(needs.spent),
      upIsGood: false, code: spentCode, nothingYet: nothingYet(spent),
    }))
    + tileHtml(outstandingLabel, amountState(outstandingNeeds, s.outstanding),
      moneyHtml(s.outstanding, currencyOf(outstandingNeeds)), '',
      'now', '')
    + '</div>';
}
