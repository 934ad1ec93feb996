// Everything the page remembers, in one record, and what it can tell from it.
// Every other module reads and writes the page's state only through `state`.
import { currencyCode, shown } from './format.js';

const RECOVERED_HASH = '#recovered';

export const state = {
  // The last successful snapshot's summary; an empty record after a failed load.
  summary: {},
  // The whole last answer of get_dashboard (months, comparisons, currencies, today…);
  // an empty record after a failed load.
  dashboard: {},
  // The tools in card order and, per page figure, the [tool, field] pairs it is made
  // of, both from the last successful load: a failed load keeps them.
  tools: [],
  needs: {},
  // What the last successful load said was installed, kept through a failed load so
  // the cards still offer the right button.
  installed: {},
  // Tools whose database exists but could not be read in full: {tool, code, reason, fields, file}.
  unread: [],
  // Tools whose database is not there at all: their figures are not tracked.
  absent: [],
  // Tools whose changes reach the page by a periodic check rather than at once.
  slower: [],
  // Set when the last load got no snapshot at all: then nothing on the page is known.
  loadFailed: false,
  // The native side's own words for that refusal, when it gave any.
  loadError: null,
  // Whether any load has succeeded yet: before one the page knows no tools.
  everLoaded: false,
  // The last answer drawn, as JSON: a load that gives the same one draws nothing.
  drawnAnswer: null,
  // When the last successful load finished, for "Updated".
  loadedAt: null,
  // The local date when the last load started: a different date means a new day.
  loadedOn: null,
  // The greeting word on screen, redrawn when the hour moves it on.
  greetingShown: null,
  // One load at a time: the load under way, and whether a change reported while it
  // ran earns one more.
  inFlight: null,
  reloadAfter: false,
  // The read scheduled because a figure was held back by a lock or a permission.
  retryTimer: null,
  // When the window was last activated, and whether it lost the focus since.
  lastActivation: 0,
  blurredSinceActivation: false,
  // Set by a restart after a problem, said once by the first load.
  recoveredPending: location.hash === RECOVERED_HASH,
  // Set while a redraw gives the focus back, which must not scroll the page.
  restoringFocus: false,
  // Set while a refit of the figures waits for the next frame.
  fitPending: false,
  // The period the money shows and what it is compared with: chosen on the page,
  // kept while the window is open (through loads and the day turning), never stored.
  period: 'month',
  compareWith: 'previous',
  // When each tool was last asked to start: a second press while it starts does not start it again.
  startedAt: new Map(),
};

export function isRecord(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A tool entry the page can draw: its key goes into data attributes and the
// store's address, so it must be a short plain word.
export function isTool(entry) {
  return isRecord(entry) && typeof entry.key === 'string' && /^[a-z0-9_]{1,64}$/.test(entry.key);
}

export function toolOf(key) {
  return state.tools.find((t) => t.key === key);
}

export function owns(tool) {
  return state.installed['has_' + tool.key] === true;
}

// A tool's name for markup, bounded and escaped.
export function toolName(key) {
  const tool = toolOf(key);
  return shown(tool ? tool.name : key);
}

// The [tool, field] pairs a page figure is made of, as the native side listed them.
export function needOf(figure) {
  const pairs = Object.hasOwn(state.needs, figure) ? state.needs[figure] : null;
  return Array.isArray(pairs) ? pairs.filter((pair) => Array.isArray(pair) && pair.length === 2) : [];
}

function isUnread(tool, field) {
  return state.loadFailed || state.unread.some((entry) =>
    entry.tool === tool && Array.isArray(entry.fields) && entry.fields.includes(field));
}

// 'unread' when a part could not be read, 'absent' when a tool it needs has no
// database, otherwise 'known'. Not read wins: it is the one the user can fix.
export function stateOf(pairs) {
  if (state.loadFailed) return 'unread';
  if (pairs.some(([tool, field]) => isUnread(tool, field))) return 'unread';
  if (pairs.some(([tool]) => state.absent.includes(tool))) return 'absent';
  return 'known';
}

// The business's own currency, as get_summary gives it.
export function summaryCurrency() {
  return currencyCode(state.summary.currency);
}

// A tool's own currency: the one its business table gave, else the business's.
function toolCurrency(key) {
  const currencies = state.dashboard.currencies;
  const own = isRecord(currencies) && Object.hasOwn(currencies, key) ? currencies[key] : null;
  return typeof own === 'string' && own !== '' ? own : summaryCurrency();
}

// The one currency of a figure made of these [tool, field] pairs, or null when
// its tools keep different ones and the figure would mix them.
export function currencyOf(pairs) {
  const codes = new Set(pairs.map(([tool]) => toolCurrency(tool)));
  if (codes.size === 0) return summaryCurrency();
  return codes.size === 1 ? [...codes][0] : null;
}

// The whole page has nothing to show yet: no tool installed and no database.
export function isFirstRun() {
  return !state.loadFailed && state.tools.length > 0
    && state.tools.every((tool) => !owns(tool) && state.absent.includes(tool.key));
}

// Installed tools that have nothing tracked yet: the owner's next step is to use them.
export function unusedTools() {
  return state.tools.filter((tool) => owns(tool) && state.absent.includes(tool.key));
}

// The six months as the native side sent them, oldest first; anything malformed is left out.
export function monthsOf() {
  const months = Array.isArray(state.dashboard.months) ? state.dashboard.months.filter(isRecord) : [];
  return months.slice(-6);
}

// The periods the money can show, in the order the page offers them: the key
// get_dashboard's `periods` uses, the choice's words, and the words after "Profit"
// and "Nothing yet".
export const PERIODS = [
  { key: 'month', label: 'This month', words: 'this month', toDate: true },
  { key: 'last_month', label: 'Last month', words: 'last month', toDate: false },
  { key: 'quarter', label: 'This quarter', words: 'this quarter', toDate: true },
  { key: 'year', label: 'This year', words: 'this year', toDate: true },
  { key: 'last_year', label: 'Last year', words: 'last year', toDate: false },
];

export const COMPARISONS = [
  { key: 'previous', label: 'Previous period' },
  { key: 'year_ago', label: 'Same time last year' },
];

export function chosenPeriod() {
  return PERIODS.find((p) => p.key === state.period) ?? PERIODS[0];
}

// A span as the native side sent it: its dates and its two amounts. Anything else is null.
function spanOf(raw) {
  if (!isRecord(raw) || typeof raw.from !== 'string' || typeof raw.through !== 'string') return null;
  return { from: raw.from, through: raw.through, money_in: raw.money_in, spent: raw.spent };
}

// The chosen period and the span it is compared with; null when the snapshot holds
// no such period (a damaged answer), which the tiles then show as not read.
export function periodFigures(key = state.period) {
  const periods = state.dashboard.periods;
  if (!isRecord(periods)) return null;
  const raw = Object.hasOwn(periods, key) ? periods[key] : null;
  const span = spanOf(raw);
  if (!span) return null;
  // A year's previous period is the year before, the same as a year ago.
  const compareWith = isYearPeriod(key) ? 'previous' : state.compareWith;
  return {
    ...span,
    base: spanOf(raw[compareWith === 'year_ago' ? 'year_ago' : 'previous']),
    // Rows dated in the period after today (the current periods only).
    later: isRecord(raw.later) ? raw.later : null,
  };
}

// The [tool, field] pairs a period's money in and spent are read from.
export function periodNeeds() {
  return { in: needOf('periods_money_in'), spent: needOf('periods_spent'), profit: needOf('periods_profit') };
}

// Whether the chosen period is a whole year, where the previous period and the
// same time last year are one and the same span.
export function isYearPeriod(key = state.period) {
  return key === 'year' || key === 'last_year';
}

// Every tool with a database is empty or absent and at least one is installed:
// nothing has been saved yet, so the money has nothing to say.
export function nothingSaved() {
  return !state.loadFailed && state.tools.length > 0 && state.tools.some(owns)
    && state.tools.every((tool) => state.absent.includes(tool.key));
}

// Up to 36 months, oldest first, for the year chart; null when the native side sent none.
export function yearMonthsOf() {
  const months = state.dashboard.year_months;
  return Array.isArray(months) ? months.filter(isRecord) : null;
}
