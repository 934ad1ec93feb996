// The content area's parts as markup: the greeting, the money tiles, what needs
// attention, the tool cards and the suite box. Buttons say what they do in
// data-action (and data-tool); one listener in main.js acts on them.
import {
  bounded, count, daysInMonth, greetWord, joinWords, moneyHtml, monthName, parseDay, plural, shown, shownAttr,
} from './format.js';
import {
  currencyOf, isRecord, monthsOf, needOf, owns, state, stateOf, summaryCurrency, toolName, unusedTools,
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
  // First character by code point, so a name starting with an emoji keeps it whole.
  const letter = name === '' ? 'T' : shown(Array.from(name)[0].toUpperCase());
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
// is before the figure; the stylesheet still draws the figure on top.
function tileHtml(label, figureState, figure, figureClass, note) {
  const body = figureState === 'known' ? figure : missingHtml(figureState);
  const cls = figureState === 'known' ? (figureClass ? 'tile__n ' + figureClass : 'tile__n') : 'tile__n tile__n--none';
  return '<div class="tile"><div class="tile__l">' + label + '</div>'
    + '<div class="' + cls + '">' + body + '</div>' + (figureState === 'known' ? note : '') + '</div>';
}

// Null stands for a sum that was not a finite number and counts as 0; a
// missing field is not known to be 0 or more, so it shows red.
function profitClass(profit) {
  if (profit === undefined) return 'red';
  return count(profit) >= 0 ? 'green' : 'red';
}

// What this month so far is compared with: the same days of last month, or, on
// this month's last day, the whole of last month. Null when the snapshot says neither.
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

// "Nov 1–15", or the month alone when the comparison is with all of it.
function spanWords(base) {
  const month = monthName(base.month, 'short', false);
  if (!base.through) return month;
  const day = base.through.day;
  return day === 1 ? month + ' 1' : month + ' 1–' + day;
}

// The direction's shape, drawn rather than written: WebKitGTK puts the text of an
// aria-hidden character into its parent's text all the same, a drawing it leaves out.
const ARROW_PATHS = { up: 'M5 1 9.5 9h-9z', down: 'M5 9 9.5 1h-9z', same: 'M1 2.5h8v1.8H1zM1 5.7h8v1.8H1z' };

function arrowSvg(direction) {
  return '<svg class="tile__arrow tile__arrow--' + direction + '" viewBox="0 0 10 10" aria-hidden="true"'
    + ' focusable="false"><path d="' + ARROW_PATHS[direction] + '"/></svg>';
}

// This month so far against the same days of last month: an arrow drawn and a word
// for the direction (the word for a screen reader, which hears the rest as it is
// written), the size of the change, and colour only on top of those. `upIsGood`
// picks the colour; `code` is the currency of both figures.
function compareHtml(current, previous, base, figureState, upIsGood, code) {
  const span = spanWords(base);
  if (figureState !== 'known') {
    return '<div class="tile__cmp">vs ' + span + ' ' + missingHtml(figureState) + '</div>';
  }
  const now = count(current);
  const before = count(previous);
  if (!Number.isFinite(now) || !Number.isFinite(before)) return '';
  if (now === before) {
    return '<div class="tile__cmp">' + arrowSvg('same') + 'same as ' + span + '</div>';
  }
  const up = now > before;
  const tone = up === upIsGood ? 'good' : 'bad';
  let size;
  if (before === 0) {
    size = 'vs ' + moneyHtml(0, code) + ' in ' + span;
  } else {
    const percent = Math.abs(now - before) / Math.abs(before) * 100;
    const shownPercent = percent > PERCENT_CAP ? '&gt;' + PERCENT_CAP : percent < 0.5 ? '&lt;1' : String(Math.round(percent));
    size = shownPercent + '% vs ' + span;
  }
  return '<div class="tile__cmp tile__cmp--' + tone + '">' + arrowSvg(up ? 'up' : 'down')
    + '<span class="sr-only">' + (up ? 'up' : 'down') + ' </span>' + size + '</div>';
}

// What follows the overdue count ("2 overdue · $1,234.00 · oldest 17 days"): the
// amount and the oldest age, each left out when the native side did not say it.
function overdueDetail() {
  const parts = [];
  const totalNeeds = needOf('overdue_total');
  if (stateOf(totalNeeds) !== 'known') parts.push('amount not read');
  else if (state.dashboard.overdue_total !== undefined) {
    parts.push(moneyHtml(state.dashboard.overdue_total, currencyOf(totalNeeds)));
  }
  const days = state.dashboard.oldest_overdue_days;
  if (stateOf(needOf('oldest_overdue')) === 'known' && days !== undefined && days !== null) {
    const d = count(days);
    parts.push('oldest ' + d + plural(d, ' day'));
  }
  return parts.map((part) => ' · ' + part).join('');
}

export function pulseHtml(s) {
  const base = comparisonBase();
  const inCode = currencyOf(needOf('money_in'));
  const spentCode = currencyOf(needOf('spent'));
  const profitNeeds = needOf('profit');
  const profitCode = currencyOf(profitNeeds);
  const profitState = stateOf(profitNeeds) === 'known' && profitCode === null ? 'mixed' : stateOf(profitNeeds);
  // Only called when there is something to compare with.
  const cmp = (current, previous, pairs, upIsGood, code) =>
    compareHtml(current, previous, base, stateOf(pairs), upIsGood, code);

  const overdue = stateOf(needOf('overdue')) === 'known' ? count(s.overdue_count) : 0;
  const outstandingLabel = overdue !== 0
    ? 'Outstanding · <span class="sub">' + overdue + ' overdue' + overdueDetail() + '</span>'
    : 'Outstanding';
  const profitBefore = base ? count(base.money_in) - count(base.spent) : 0;
  const outstandingNeeds = needOf('outstanding');
  return '<h2 class="section-label">Money pulse</h2><div class="pulse">'
    + tileHtml('Profit this month', profitState, moneyHtml(s.profit_month, profitCode ?? summaryCurrency()),
      profitClass(s.profit_month),
      base ? cmp(s.profit_month, profitBefore, [...base.needsIn, ...base.needsSpent], true, profitCode) : '')
    + tileHtml('Money in', stateOf(needOf('money_in')), moneyHtml(s.paid_month, inCode), 'green',
      base ? cmp(s.paid_month, base.money_in, base.needsIn, true, inCode) : '')
    + tileHtml('Spent', stateOf(needOf('spent')), moneyHtml(s.expenses_month, spentCode), '',
      base ? cmp(s.expenses_month, base.spent, base.needsSpent, false, spentCode) : '')
    + tileHtml(outstandingLabel, stateOf(outstandingNeeds), moneyHtml(s.outstanding, currencyOf(outstandingNeeds)), '', '')
    + '</div>';
}

// The button that acts for a tool: starts it when it is installed, else opens
// its store page.
function toolAction(tool) {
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
    chips.push(chipHtml('achip--warn', 'stock', low + out, ' low / out of stock'));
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
  return (stat.money === true ? moneyHtml(value, currencyOf(pairs)) : count(value)) + ' ' + shown(stat.words);
}

function cardHtml(tool, s, firstRun) {
  const owned = owns(tool);
  // The buttons read "Open"; the accessible name says which tool each one is for.
  const button = owned
    ? '<button type="button" class="tcard__btn btn-open" data-focus="open-' + tool.key + '" ' + toolAction(tool)
      + ' aria-label="Open ' + shownAttr(tool.name) + '">Open</button>'
    : '<button type="button" class="tcard__btn btn-get" data-focus="get-' + tool.key + '" ' + toolAction(tool)
      + ' aria-label="Get ' + shownAttr(tool.name) + ' · ' + shownAttr(tool.price) + '">Get it · '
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
