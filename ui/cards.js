// The content area's parts as markup: the greeting, the money tiles, what needs
// attention, the tool cards and the suite box. Buttons say what they do in
// data-action (and data-tool); one listener in main.js acts on them.
import {
  avatarLetter, bounded, count, daysInMonth, esc, greetWord, joinWords, moneyHtml, moneyText, monthName, parseDay,
  plural, shown, shownAttr, spanText,
} from './format.js';
import {
  chosenPeriod, COMPARISONS, currencyOf, hasPeriods, isRecord, monthsOf, needOf, owns, periodFigures, periodNeeds,
  PERIODS, state, stateOf, summaryCurrency, toolName, unusedTools,
} from './state.js';
import { missingHtml } from './notice.js';

// The one thing the page keeps per tool: its icon. Everything else about the
// tools (names, prices, stat lines, what each figure needs) comes with the
// snapshot; a tool without an icon here shows the first letter of its name.
const ICONS = new Map([
  ['invoice', '📄'], ['quotes', '✓'], ['inventory', '📦'], ['crm', '🤝'], ['expenses', '$'],
]);

export function iconOf(tool) {
  if (ICONS.has(tool.key)) return ICONS.get(tool.key);
  const first = Array.from(bounded(tool.name ?? tool.key))[0] ?? '';
  return shown(first.toUpperCase() || '•');
}

// Changes beyond this are shown as a bound, not as a number that tells nothing.
const PERCENT_CAP = 999;

function statusHtml(s) {
  const parts = [];
  if (state.loadFailed || state.unread.length) parts.push('Some figures couldn\'t be read');
  const overdue = stateOf(needOf('overdue')) === 'known' ? count(s.overdue_count) : 0;
  const followups = stateOf(needOf('followups')) === 'known' ? count(s.followups_due) : 0;
  const stockAlerts = stateOf(needOf('stock')) === 'known' ? count(s.low_count) + count(s.out_count) : 0;
  if (overdue !== 0) {
    parts.push('<span class="status__overdue">' + overdue + plural(overdue, ' overdue invoice') + '</span>');
  }
  if (followups !== 0) parts.push(followups + plural(followups, ' follow-up') + ' due');
  if (stockAlerts !== 0) parts.push(stockAlerts + plural(stockAlerts, ' stock alert'));
  let text = parts.join(' · ');
  if (!parts.length) {
    const unused = unusedTools();
    text = unused.length
      ? 'Nothing tracked yet in ' + joinWords(unused.map((tool) => shown(tool.name))) + ' — start with '
        + joinWords(unused.map((tool) => '“' + shown(tool.create) + '”'), ' or ') + ' below.'
      : 'You\'re all caught up — nice work.';
  }
  const classes = overdue > 0 ? 'status alert' : 'status';
  return '<div class="' + classes + '">' + text + '</div>';
}

export function greetingHtml(s, firstRun) {
  const name = bounded(s.business_name);
  // A letter or digit, never a bracket or a quote the name happens to start with.
  const letter = shown(avatarLetter(name));
  const status = firstRun
    ? '<div class="status">Welcome to Tallowby — your whole business on one page.</div>'
    : statusHtml(s);
  state.greetingShown = greetWord();
  return '<div class="greet-row">'
    + '<div class="tb-logo" aria-hidden="true">' + letter + '</div>'
    + '<div class="greet"><h1>' + state.greetingShown + (name === '' ? '' : ', ' + shown(name)) + '</h1>'
    + status + '</div>'
    + '</div>';
}

export function welcomeHtml() {
  return '<section class="welcome" aria-labelledby="welcome-title">'
    + '<h2 class="welcome__t" id="welcome-title">Your business at a glance</h2>'
    + '<p>Tallowby brings together what the Tallowby tools know: the money in and out this month, '
    + 'profit, unpaid and overdue invoices, open quotes, stock that runs low and the customers to call back. '
    + 'It only reads their data and never changes it.</p>'
    + '<p>Get a tool below to begin; its figures show here as soon as it holds data.</p>'
    + '</section>';
}

export function quickHtml() {
  const pills = state.tools.filter(owns).map((tool) =>
    '<button type="button" class="qpill" data-focus="pill-' + tool.key + '" data-action="launch" data-tool="'
    + tool.key + '"><span class="plus" aria-hidden="true">+</span> ' + shown(tool.create) + '</button>');
  return pills.length ? '<div class="quick" data-section="quick">' + pills.join('') + '</div>' : '';
}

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

// What this month so far is compared with when the native side sends no periods:
// the same days of last month, or, on this month's last day, the whole of last
// month. Null when the snapshot says neither.
function comparisonBase() {
  const months = monthsOf();
  const previous = months.length >= 2 ? months.at(-2) : null;
  const today = parseDay(state.dashboard.today);
  if (today && today.day === daysInMonth(today.year, today.month)) {
    if (!previous) return null;
    return { ...previous, through: null, needsIn: needOf('months_in'), needsSpent: needOf('months_spent') };
  }
  const span = state.dashboard.last_month_to_date;
  if (!isRecord(span)) return null;
  return { ...span, through: parseDay(span.through), needsIn: needOf('compare_in'), needsSpent: needOf('compare_spent') };
}

const pad2 = (n) => String(n).padStart(2, '0');

// This month as an older native side tells it: the summary's figures, and the
// same days of last month from last_month_to_date (or the whole of it from months).
function legacyMonth(s) {
  const today = parseDay(state.dashboard.today);
  const b = comparisonBase();
  const m = b ? /^(\d{4})-(\d{2})$/.exec(String(b.month)) : null;
  const base = m ? {
    from: m[0] + '-01',
    through: m[0] + '-' + pad2(b.through ? b.through.day : daysInMonth(Number(m[1]), Number(m[2]))),
    money_in: b.money_in, spent: b.spent, needsIn: b.needsIn, needsSpent: b.needsSpent,
  } : null;
  return {
    from: today ? today.year + '-' + pad2(today.month) + '-01' : null,
    through: today ? state.dashboard.today : null,
    money_in: s.paid_month, spent: s.expenses_month, base,
  };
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

// What follows the overdue count ("2 overdue · $1,234.00 · oldest 17 days late"):
// the amount and the oldest age, each left out when the native side did not say
// it. An age that is not a whole number of days, or is below zero (a due date
// that is not a real day), is left out rather than shown wrong.
function overdueDetail() {
  const parts = [];
  const totalNeeds = needOf('overdue_total');
  if (stateOf(totalNeeds) !== 'known') parts.push('amount not read');
  else if (state.dashboard.overdue_total !== undefined) {
    parts.push(moneyHtml(state.dashboard.overdue_total, currencyOf(totalNeeds)));
  }
  const days = state.dashboard.oldest_overdue_days;
  if (stateOf(needOf('oldest_overdue')) === 'known' && Number.isInteger(days) && days >= 0) {
    parts.push('oldest ' + days + plural(days, ' day') + ' late');
  }
  return parts.map((part) => ' · ' + part).join('');
}

// One labelled radio group: arrow keys move the choice, and a screen reader says
// the group, the choice and its place. The inputs are drawn as segmented buttons.
function choiceHtml(name, legend, options, chosen) {
  return '<fieldset class="seg"><legend class="seg__l">' + legend + '</legend><div class="seg__row">'
    + options.map((option) => {
      const id = name + '-' + option.key;
      return '<input type="radio" class="seg__in" name="' + name + '" id="' + id + '" value="' + option.key + '"'
        + ' data-focus="' + id + '"' + (option.key === chosen ? ' checked' : '') + '>'
        + '<label class="seg__b" for="' + id + '">' + option.label + '</label>';
    }).join('') + '</div></fieldset>';
}

// The period choice above the money; drawn only when the native side sends periods.
export function periodChoiceHtml() {
  if (!hasPeriods()) return '';
  return '<div class="periods" data-section="period">'
    + choiceHtml('period', 'Period', PERIODS, state.period)
    + choiceHtml('compare', 'Compare with', COMPARISONS.map((c) => ({ ...c, label: c.label[0].toLowerCase() + c.label.slice(1) })),
      state.compareWith)
    + '</div>';
}

// A figure read as null (a sum that was not a finite number) is not read; as
// everywhere, not read wins over not tracked.
function amountState(pairs, ...values) {
  return values.some((v) => v === null) ? 'unread' : stateOf(pairs);
}

export function pulseHtml(s) {
  const period = chosenPeriod();
  const figures = periodFigures() ?? legacyMonth(s);
  const base = figures.base;
  const today = parseDay(state.dashboard.today);
  const thisYear = today ? today.year : new Date().getFullYear();
  const spanOf = (span, named) => (span && span.from && span.through
    ? esc(spanText(span.from, span.through, thisYear, named)) : null);
  const baseSpan = spanOf(base, true);

  const needs = hasPeriods() ? periodNeeds() : { in: needOf('money_in'), spent: needOf('spent') };
  const baseNeeds = base && base.needsIn ? { in: base.needsIn, spent: base.needsSpent } : needs;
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
        baseState: stateOf([...baseNeeds.in, ...baseNeeds.spent]), upIsGood: true, code: profitCode,
        nothingYet: nothingYet(moneyIn, spent),
      }))
    + tileHtml('Money in · <span class="tile__what">paid invoices</span>', inState, moneyHtml(moneyIn, inCode), 'green',
      span, compareHtml({
        kind: 'flow', now: moneyIn, before: baseIn, span: baseSpan, baseState: stateOf(baseNeeds.in),
        upIsGood: true, code: inCode, nothingYet: nothingYet(moneyIn),
      }))
    + tileHtml('Spent', spentState, moneyHtml(spent, spentCode), '', span, compareHtml({
      kind: 'flow', now: spent, before: baseSpent, span: baseSpan, baseState: stateOf(baseNeeds.spent),
      upIsGood: false, code: spentCode, nothingYet: nothingYet(spent),
    }))
    + tileHtml(outstandingLabel, amountState(outstandingNeeds, s.outstanding),
      moneyHtml(s.outstanding, currencyOf(outstandingNeeds)), '',
      'now', '')
    + '</div>';
}

// A first run with tools installed and nothing saved in any of them: one block
// saying where to begin, in place of money tiles that could only say "not tracked".
export function gettingStartedHtml() {
  const unused = unusedTools();
  return '<h2 class="section-label">Money pulse</h2>'
    + '<section class="welcome start" aria-labelledby="start-title">'
    + '<h3 class="welcome__t" id="start-title">Getting started</h3>'
    + '<p>Nothing is saved in your tools yet, so there is no money to show. Start with '
    + joinWords(unused.map((tool) => '“' + shown(tool.create) + '” in ' + shown(tool.name)), ' or ')
    + ': profit, money in, spent and what is outstanding show here as soon as a tool holds data.</p>'
    + '</section>';
}

// The button that acts for a tool: starts it when it is installed, else opens
// its store page.
export function toolAction(tool) {
  return 'data-action="' + (owns(tool) ? 'launch' : 'get-tool') + '" data-tool="' + tool.key + '"';
}

// A chip starts the tool its figure comes from; when that tool is not installed
// it opens the tool's store page instead, as the card's own button would.
function chipHtml(variant, figure, number, text) {
  const [pair] = needOf(figure);
  const key = pair ? pair[0] : '';
  const tool = state.tools.find((t) => t.key === key);
  if (!tool) return '';
  return '<button type="button" class="achip ' + variant + '" data-focus="chip-' + figure + '" ' + toolAction(tool) + '>'
    + '<span class="big">' + number + '</span>' + text + '</button>';
}

export function attentionHtml(s) {
  const known = (figure) => stateOf(needOf(figure)) === 'known';
  const overdue = known('overdue') ? count(s.overdue_count) : 0;
  const low = known('stock') ? count(s.low_count) : 0;
  const out = known('stock') ? count(s.out_count) : 0;
  const followups = known('followups') ? count(s.followups_due) : 0;
  const dueSoon = known('due_soon') ? count(state.dashboard.due_soon_count) : 0;
  const chips = [];
  if (overdue !== 0) {
    chips.push(chipHtml('achip--alert', 'overdue', overdue, plural(overdue, ' overdue invoice') + overdueDetail()));
  }
  if (dueSoon > 0) {
    chips.push(chipHtml('achip--due', 'due_soon', dueSoon, plural(dueSoon, ' invoice') + ' due this week · '
      + moneyHtml(state.dashboard.due_soon_total, currencyOf(needOf('due_soon')))));
  }
  if (low !== 0 || out !== 0) {
    chips.push(chipHtml('achip--warn', 'stock', low + out, ' low / out of stock · ' + low + ' low · ' + out + ' out'));
  }
  if (followups !== 0) {
    chips.push(chipHtml('achip--warn', 'followups', followups, plural(followups, ' follow-up') + ' due'));
  }
  const drawn = chips.filter(Boolean);
  if (!drawn.length) return '';
  return '<h2 class="section-label">Needs attention</h2><div class="attn" data-section="attn">'
    + drawn.join('') + '</div>';
}

// A card's stat line: its one figure, in its tool's currency when it is money.
function statHtml(tool, s) {
  const stat = isRecord(tool.stat) ? tool.stat : {};
  const pairs = [[tool.key, stat.field]];
  const figureState = stateOf(pairs);
  if (figureState !== 'known') return missingHtml(figureState);
  const value = Object.hasOwn(s, stat.field) ? s[stat.field] : undefined;
  if (value === null) return missingHtml('unread');
  const note = Object.hasOwn(STAT_NOTES, stat.field) ? ' ' + STAT_NOTES[stat.field] : '';
  return (stat.money === true ? moneyHtml(value, currencyOf(pairs)) : count(value)) + ' ' + shown(stat.words) + note;
}

// What a card's figure counts, where its words alone would leave it open: stock is
// valued at what it cost, not at what it sells for.
const STAT_NOTES = { stock_value: 'at cost' };

function cardHtml(tool, s, firstRun) {
  const owned = owns(tool);
  // The buttons read "Open" and "Get it · $99"; the accessible name starts with
  // those words (so voice control finds the button by them) and says which tool.
  const button = owned
    ? '<button type="button" class="tcard__btn btn-open" data-focus="open-' + tool.key + '" ' + toolAction(tool)
      + ' aria-label="Open ' + shownAttr(tool.name) + '">Open</button>'
    : '<button type="button" class="tcard__btn btn-get" data-focus="get-' + tool.key + '" ' + toolAction(tool)
      + ' aria-label="Get it · ' + shownAttr(tool.price) + ', ' + shownAttr(tool.name) + '">Get it · '
      + shown(tool.price) + '</button>';
  let stat = 'Not installed';
  if (state.loadFailed) {
    // Nothing was read: whether the tool is there is as unknown as its figure.
    stat = missingHtml('unread');
  } else if (firstRun) {
    stat = shown(tool.about);
  } else if (owned) {
    stat = statHtml(tool, s);
  }
  return '<div class="' + (owned ? 'tcard' : 'tcard tcard--off') + '">'
    + '<div class="tcard__top"><div class="tcard__ic" aria-hidden="true">' + iconOf(tool) + '</div>'
    + '<div><h3 class="tcard__nm">' + shown(tool.name) + '</h3>'
    + '<div class="tcard__stat">' + stat + '</div></div></div>'
    + button + '</div>';
}

export function toolsHtml(s, firstRun) {
  return '<h2 class="section-label">Your tools</h2><div class="tools" data-section="tools">'
    + state.tools.map((tool) => cardHtml(tool, s, firstRun)).join('') + '</div>';
}

// The bar's fill is set through its style once drawn (placeSuite): the content
// policy refuses a style attribute in markup.
export function suiteHtml() {
  const all = state.tools.length;
  const n = count(state.installed.installed_count);
  const value = Number.isFinite(n) ? Math.min(all, Math.max(0, n)) : 0;
  const fill = all > 0 ? Math.round((value / all) * 100) : 0;
  const sell = n < all
    ? '<div class="os__sell"><div class="t">Complete your business OS<small>'
      + (all - n) + plural(all - n, ' more tool') + ' to unlock the full picture — save with the bundle.</small></div>'
      + '<button type="button" class="btn-bundle" data-focus="bundle" data-action="get-bundle">Get the bundle</button></div>'
    : '';
  const active = n + ' of ' + all + ' tools active';
  return '<div class="os" data-section="suite"><div class="os__row">'
    + '<h2 class="os__t" id="suite-title">Your business, in one system</h2>'
    + '<div class="os__c">' + active + '</div></div>'
    + '<div class="os__bar" role="progressbar" aria-labelledby="suite-title" aria-valuemin="0" aria-valuemax="' + all + '"'
    + ' aria-valuenow="' + value + '" aria-valuetext="' + active + '">'
    + '<div class="os__fill" data-fill="' + fill + '"></div></div>'
    + sell + '</div>';
}

export function placeSuite(root) {
  for (const el of root.querySelectorAll('.os__fill[data-fill]')) el.style.width = el.dataset.fill + '%';
}

// Tools whose changes come by a periodic check: said once, quietly.
export function watchingHtml() {
  const names = state.slower.filter((key) => state.tools.some((tool) => tool.key === key)).map(toolName);
  if (!names.length) return '';
  return '<p class="watching">Changes made in ' + joinWords(names) + ' may take a few seconds to show here.</p>';
}
