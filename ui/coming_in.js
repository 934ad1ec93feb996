// "Money coming in": what the sent invoices still bring, and when. The unpaid
// invoices by the age of their due date as one bar with its groups named beside it,
// what falls due in the next 7 and 30 days, the chosen period's pace and how
// promptly its invoices were paid. Every part that is not known says why in words;
// nothing here is a guessed zero or a forecast beyond the invoices already sent.
import { daysInMonth, esc, moneyHtml, parseDay, plural, spanText } from './format.js';
import { chosenPeriod, currencyOf, isRecord, needOf, state, stateOf, summaryCurrency } from './state.js';
import { missingHtml } from './notice.js';
import { toolAction } from './tools.js';

// The six groups of `receivables`, from the money that is on time to the money
// longest late, then the invoices that name no due date. `cls` picks the group's
// colour and pattern in the stylesheet, the same for its part of the bar and its key.
const GROUPS = [
  { key: 'not_due', words: 'Not due yet', cls: 'not-due' },
  { key: 'late_1_30', words: '1–30 days late', cls: 'late-1' },
  { key: 'late_31_60', words: '31–60 days late', cls: 'late-2' },
  { key: 'late_61_90', words: '61–90 days late', cls: 'late-3' },
  { key: 'late_over_90', words: 'Over 90 days late', cls: 'late-4' },
  { key: 'no_due_date', words: 'No due date', cls: 'no-date' },
];

const isAmount = (v) => typeof v === 'number' && Number.isFinite(v);
const isCount = (v) => Number.isInteger(v) && v >= 0;

// A {count, total} pair as the native side sends it, or null when it is damaged.
function countTotal(raw) {
  return isRecord(raw) && isCount(raw.count) && isAmount(raw.total) ? { count: raw.count, total: raw.total } : null;
}

const invoices = (n) => n + plural(n, ' invoice');

function line(body) {
  return '<p class="coming-in__line">' + body + '</p>';
}

// The tool the groups start when clicked, as the overdue chip starts it.
function groupTool() {
  const [pair] = needOf('receivables');
  return pair ? state.tools.find((t) => t.key === pair[0]) ?? null : null;
}

// Each part of the bar gets its share of the money through its style once drawn
// (placeComingIn): the content policy refuses a style attribute in markup. With
// every amount at zero the shares follow the counts, so no invoice goes undrawn.
function barHtml(groups, action) {
  const money = groups.reduce((sum, g) => sum + Math.max(0, g.total), 0);
  const weight = (g) => (money > 0 ? Math.max(0, g.total) / money : g.count);
  const parts = groups.filter((g) => g.count > 0 && weight(g) > 0).map((g) =>
    '<div class="coming-in__part coming-in__mark--' + g.cls + '" data-share="' + weight(g) + '"'
    + (action ? ' ' + action : '') + '></div>');
  return '<div class="coming-in__bar" aria-hidden="true">' + parts.join('') + '</div>';
}

// A group beside the bar: its key, its name, its money and how many invoices. A
// group with invoices in it is a button that starts the tool they are in.
function groupHtml(g, code, tool) {
  const inside = '<span class="coming-in__key coming-in__mark--' + g.cls + '" aria-hidden="true"></span>'
    + '<span class="coming-in__name">' + g.words + '</span>'
    + '<span class="coming-in__money">' + moneyHtml(g.total, code) + '</span>'
    + '<span class="coming-in__count">' + (g.count === 0 ? 'none' : invoices(g.count)) + '</span>';
  if (g.count === 0 || !tool) return '<div class="coming-in__group">' + inside + '</div>';
  return '<button type="button" class="coming-in__group" data-focus="coming-' + g.key + '" ' + toolAction(tool) + '>'
    + inside + '</button>';
}

function receivablesHtml() {
  const needs = needOf('receivables');
  const figureState = stateOf(needs);
  const label = 'Unpaid invoices by how late they are';
  if (figureState !== 'known') return line(label + ' ' + missingHtml(figureState));
  const raw = state.dashboard.receivables;
  const pairs = GROUPS.map((g) => countTotal(isRecord(raw) ? raw[g.key] : null));
  // One damaged group makes the whole bar not read: its parts are shares of the whole.
  if (pairs.includes(null)) return line(label + ' ' + missingHtml('unread'));
  const groups = GROUPS.map((g, i) => ({ ...g, ...pairs[i] }));
  if (groups.every((g) => g.count === 0)) {
    return line('Nothing is waiting to be paid: no sent invoice is unpaid.');
  }
  const code = currencyOf(needs) ?? summaryCurrency();
  const tool = groupTool();
  const rows = groups.map((g) => '<tr><th scope="row">' + g.words + '</th><td>' + moneyHtml(g.total, code)
    + '</td><td>' + g.count + '</td></tr>');
  return '<p class="coming-in__what" id="coming-bar-title">' + label + '</p>'
    + barHtml(groups, tool ? toolAction(tool) : '')
    + '<div class="coming-in__groups">' + groups.map((g) => groupHtml(g, code, tool)).join('') + '</div>'
    // Clipped, not hidden: a screen reader reads it, and its width never widens the page.
    + '<div class="sr-only"><table aria-labelledby="coming-bar-title"><thead><tr><th scope="col">Due</th>'
    + '<th scope="col">Amount</th><th scope="col">Invoices</th></tr></thead><tbody>' + rows.join('')
    + '</tbody></table></div>';
}

// "Due in the next 7 days: $2,400.00 · 3 invoices".
function dueHtml(label, figure, pair) {
  const needs = needOf(figure);
  const figureState = stateOf(needs);
  if (figureState !== 'known') return '<li>' + label + ' ' + missingHtml(figureState) + '</li>';
  if (!pair) return '<li>' + label + ' ' + missingHtml('unread') + '</li>';
  const body = pair.count === 0 ? 'none' : moneyHtml(pair.total, currencyOf(needs) ?? summaryCurrency())
    + ' · ' + invoices(pair.count);
  return '<li>' + label + ' ' + body + '</li>';
}

function dueSoonHtml() {
  const d = state.dashboard;
  return '<ul class="coming-in__due">'
    + dueHtml('Due in the next 7 days:', 'due_soon', countTotal({ count: d.due_soon_count, total: d.due_soon_total }))
    + dueHtml('Next 30 days:', 'due_next_30', countTotal(d.due_next_30))
    + '</ul>';
}

const pad2 = (n) => String(n).padStart(2, '0');

// The last day of a current period, from its first: the month's, the quarter's or the year's.
function periodEnd(key, from) {
  const start = parseDay(from);
  if (!start) return null;
  const months = { month: 1, quarter: 3, year: 12 }[key];
  const last = new Date(Date.UTC(start.year, start.month - 1 + months - 1, 1));
  const year = last.getUTCFullYear();
  const month = last.getUTCMonth() + 1;
  return year + '-' + pad2(month) + '-' + pad2(daysInMonth(year, month));
}

function thisYear() {
  const today = parseDay(state.dashboard.today);
  return today ? today.year : new Date().getFullYear();
}

function chosenRecord() {
  const periods = state.dashboard.periods;
  return isRecord(periods) && Object.hasOwn(periods, state.period) && isRecord(periods[state.period])
    ? periods[state.period] : null;
}

// The money in so far and the invoices due by the period's end, added: what the
// period comes to if they are paid on time, never more. Only a period still running has one.
function paceHtml() {
  const period = chosenPeriod();
  if (!period.toDate) return '';
  const needs = needOf('pace');
  const figureState = stateOf(needs);
  const label = 'Pace ' + period.words;
  if (figureState !== 'known') return line(label + ' ' + missingHtml(figureState));
  const raw = chosenRecord();
  const expected = raw ? countTotal(raw.expected) : null;
  const end = raw ? periodEnd(period.key, raw.from) : null;
  if (!expected || !isAmount(raw.money_in) || !end) return line(label + ' ' + missingHtml('unread'));
  const code = currencyOf(needs) ?? summaryCurrency();
  const by = esc(spanText(end, end, thisYear()));
  const reach = moneyHtml(raw.money_in + expected.total, code);
  if (expected.count === 0) {
    return line(reach + ' in so far ' + period.words + '; no sent invoice falls due by ' + by + '.');
  }
  const them = expected.count === 1 ? 'the 1 invoice due by ' + by + ' is' : 'the ' + expected.count
    + ' invoices due by ' + by + ' are';
  return line('On pace for ' + reach + ' ' + period.words + ' if ' + them + ' paid on time.');
}

// How many of a span's paid invoices were paid on time, or null when damaged.
function payingOf(raw) {
  if (!isRecord(raw) || !isCount(raw.paid_on_time) || !isCount(raw.paid_late) || !isCount(raw.days_late)) return null;
  return { onTime: raw.paid_on_time, late: raw.paid_late, daysLate: raw.days_late, all: raw.paid_on_time + raw.paid_late };
}

// A span that ends before the first paid invoice has no records to show or compare.
function beforeFirstPaid(raw) {
  if (stateOf(needOf('first_money_in')) !== 'known') return false;
  const first = isRecord(state.dashboard.first_dates) ? state.dashboard.first_dates.money_in : null;
  return typeof first === 'string' && typeof raw.through === 'string' && raw.through < first;
}

// "9 of 11 paid on time · the late ones 6 days late on average", then against the
// span chosen to compare with: the share paid on time, larger, smaller or the same.
function payingHtml() {
  const period = chosenPeriod();
  const figureState = stateOf(needOf('paying'));
  const label = 'Paid on time ' + period.words;
  if (figureState !== 'known') return line(label + ' ' + missingHtml(figureState));
  const raw = chosenRecord();
  const now = raw ? payingOf(raw) : null;
  if (!now) return line(label + ' ' + missingHtml('unread'));
  if (beforeFirstPaid(raw)) return '';
  if (now.all === 0) return line('No invoice paid ' + period.words + '.');
  const parts = [now.onTime + ' of ' + now.all + ' paid on time ' + period.words];
  if (now.late > 0) {
    const days = Math.round(now.daysLate / now.late);
    parts.push((now.late === 1 ? 'the late one ' : 'the late ones ') + days + plural(days, ' day') + ' late'
      + (now.late === 1 ? '' : ' on average'));
  }
  const baseRaw = raw[state.compareWith === 'year_ago' ? 'year_ago' : 'previous'];
  const base = isRecord(baseRaw) && !beforeFirstPaid(baseRaw) ? payingOf(baseRaw) : null;
  if (base && typeof baseRaw.from === 'string' && typeof baseRaw.through === 'string') {
    const span = esc(spanText(baseRaw.from, baseRaw.through, thisYear(), true));
    if (base.all === 0) {
      parts.push(span + ' had no paid invoice to compare');
    } else {
      // Shares compared as whole fractions, so 2 of 4 and 5 of 10 are the same.
      const ahead = now.onTime * base.all - base.onTime * now.all;
      const than = ' share on time than ' + span + ' (' + base.onTime + ' of ' + base.all + ')';
      parts.push(ahead === 0 ? 'the same share on time as ' + span + ' (' + base.onTime + ' of ' + base.all + ')'
        : (ahead > 0 ? 'a larger' : 'a smaller') + than);
    }
  }
  return line(parts.join(' · '));
}

// The section, drawn under the period's tiles. A native side that sends no
// receivables (an older one) gets none, as it gets no period choice without periods;
// nor does a load that read nothing: the tiles and the notice already say so.
export function comingInHtml() {
  const needs = needOf('receivables');
  if (!needs.length || state.loadFailed) return '';
  if (stateOf(needs) === 'known' && state.dashboard.receivables === undefined) return '';
  return '<section class="coming-in" aria-labelledby="coming-title" data-section="coming">'
    + '<h2 class="section-label" id="coming-title">Money coming in</h2>'
    + '<div class="coming-in__box">' + receivablesHtml() + dueSoonHtml() + paceHtml() + payingHtml() + '</div>'
    + '</section>';
}

// Gives each part of the drawn bar its share of the width.
export function placeComingIn(root) {
  for (const el of root.querySelectorAll('.coming-in__part[data-share]')) el.style.flexGrow = el.dataset.share;
}
