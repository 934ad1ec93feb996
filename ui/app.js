// Dashboard renderer: loads the business snapshot through DB and redraws the
// whole content area from it. The operations below are page-global because
// the markup's click handlers call them by name.
'use strict';

const STORE_BASE = 'https://store.tallowby.com';

// The one thing the page keeps per tool: its icon. Everything else about the
// tools (names, prices, stat lines, what each figure needs) comes with the snapshot.
const ICONS = new Map([
  ['invoice', '📄'], ['quotes', '✓'], ['inventory', '📦'], ['crm', '🤝'], ['expenses', '$'],
]);

// The locale every date and amount is written in: the engine's own, except the
// POSIX one a process gets with no language set (LANG=C), which writes "$ 3665.50",
// without digit groups, as no person writes money.
const LOCALE = /posix/i.test(new Intl.NumberFormat().resolvedOptions().locale) ? 'en-US' : undefined;

const TOAST_MS = 2200;
// How long the toast takes to fade (the stylesheet's transition); its text is
// cleared after that so a faded message is not read out again.
const TOAST_FADE_MS = 200;
// Money figures shrink to fit their tile on one line, down to this size.
const FIGURE_MIN_PX = 10;
// A focus event this soon after the last activation, with no blur between, is
// the same activation: WebKitGTK sends two focus events per activation, 0–2 ms apart.
const ACTIVATION_MS = 1000;
// Changes beyond this are shown as a bound, not as a number that tells nothing.
const PERCENT_CAP = 999;
// How often the page looks at the clock for a new day (and a new greeting): a
// date change shows within a minute even where timers run late.
const CLOCK_CHECK_MS = 15000;

const RECOVERED_HASH = '#recovered';

// The last successful snapshot's summary; an empty record after a failed load.
let summary = {};
// The whole last answer of get_dashboard (months, comparisons, currencies, today…);
// an empty record after a failed load.
let dashboard = {};
// The tools in card order and, per page figure, the [tool, field] pairs it is made
// of, both from the last successful load: a failed load keeps them.
let tools = [];
let needs = {};
// What the last successful load said was installed, kept through a failed load so
// the cards still offer the right button.
let installed = {};
// Tools whose database exists but could not be read in full: {tool, reason, fields, file}.
let unread = [];
// Tools whose database is not there at all: their figures are not tracked.
let absent = [];
// Tools whose changes reach the page by a periodic check rather than at once.
let slower = [];
// Set when the last load got no snapshot at all: then nothing on the page is known.
let loadFailed = false;
let loadError = null;
// Whether any load has succeeded yet: before one the page knows no tools.
let everLoaded = false;
// When the last successful load finished, for "Updated".
let loadedAt = null;
// The local date when the last load started: a different date means a new day.
let loadedOn = null;
// The greeting word on screen, redrawn when the hour moves it on.
let greetingShown = null;

// One load at a time. A press or a focus while one runs adds nothing: the load
// under way already reads the data as it is now. A change reported while it runs
// may have come after its read, so it earns exactly one more load afterwards.
let inFlight = null;
let reloadAfter = false;
let lastActivation = 0;
let blurredSinceActivation = false;

let recoveredPending = location.hash === RECOVERED_HASH;
// Set while a redraw gives the focus back, which must not scroll the page.
let restoringFocus = false;

// ---- Loading and actions ----

function isRecord(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function load() {
  return requestLoad(false);
}

function requestLoad(changed) {
  if (inFlight) {
    if (changed) reloadAfter = true;
    return inFlight;
  }
  setBusy(true);
  inFlight = loadOnce().finally(() => {
    inFlight = null;
    setBusy(false);
    if (reloadAfter) {
      reloadAfter = false;
      requestLoad(false);
    }
  });
  return inFlight;
}

// A tool entry the page can draw: its key goes into click handlers, so it must be
// a plain word.
function isTool(entry) {
  return isRecord(entry) && typeof entry.key === 'string' && /^[a-z0-9_]+$/.test(entry.key);
}

async function loadOnce() {
  loadedOn = localDay(new Date());
  let answer;
  let failure = null;
  try {
    answer = await DB.getDashboard();
    if (!isRecord(answer) || !isRecord(answer.summary)) failure = new Error('the answer holds no snapshot');
  } catch (err) {
    failure = err;
  }
  if (failure !== null) console.error('Could not load the business snapshot:', failure);
  loadFailed = failure !== null;
  // A refusal from the native side is its own short text; anything else stays in the console.
  loadError = typeof failure === 'string' ? failure : null;
  if (loadFailed) {
    summary = {};
    dashboard = {};
    unread = [];
    absent = [];
  } else {
    everLoaded = true;
    loadedAt = new Date();
    dashboard = answer;
    summary = answer.summary;
    unread = Array.isArray(answer.unread) ? answer.unread.filter(isRecord) : [];
    absent = Array.isArray(answer.absent) ? answer.absent.filter((key) => typeof key === 'string') : [];
    tools = Array.isArray(answer.tools) ? answer.tools.filter(isTool) : [];
    needs = isRecord(answer.needs) ? answer.needs : {};
    installed = summary;
  }
  render();
  writeStamp();
  if (recoveredPending) {
    recoveredPending = false;
    showToast('The dashboard was restarted after a problem');
    // A later reload of the same address must not say it again.
    history.replaceState(null, '', location.pathname + location.search);
  }
}

// "Updated" and the time of the last load; the date as well once that was not today.
function writeStamp() {
  const stamp = document.getElementById('updated');
  if (!stamp) return;
  let text = 'Not updated';
  if (!loadFailed && loadedAt) {
    const options = localDay(loadedAt) === localDay(new Date())
      ? { timeStyle: 'short' } : { dateStyle: 'medium', timeStyle: 'short' };
    text = 'Updated ' + loadedAt.toLocaleString(LOCALE, options);
  }
  if (stamp.textContent !== text) stamp.textContent = text;
}

// The day turns while the window stays open: a new local date (midnight, a changed
// time zone, a wake from sleep) loads the new day's figures; a new hour only
// redraws the greeting. Looking at the clock reads no database.
function checkClock() {
  if (loadedOn !== null && localDay(new Date()) !== loadedOn) {
    load();
    return;
  }
  if (greetingShown !== null && greetWord() !== greetingShown) render();
  writeStamp();
}

// The refresh button says a load is under way: aria-busy for a screen reader,
// a turning arrow for the eye (a steady mark where motion is turned off).
function setBusy(busy) {
  const button = document.getElementById('refresh');
  if (!button) return;
  if (busy) button.setAttribute('aria-busy', 'true');
  else button.removeAttribute('aria-busy');
}

function onFocus() {
  const now = performance.now();
  if (!blurredSinceActivation && now - lastActivation < ACTIVATION_MS) return;
  blurredSinceActivation = false;
  lastActivation = now;
  load();
}

// The native side says which tools' changes come by a periodic check; the page
// says so quietly at the foot of the page.
function onWatching(event) {
  const detail = event.detail;
  slower = isRecord(detail) && Array.isArray(detail.slower)
    ? detail.slower.filter((key) => typeof key === 'string') : [];
  if (everLoaded) render();
}

// The toast names the tool as its card does and, when it does not start, says why.
function launch(key) {
  const tool = tools.find((t) => t.key === key);
  const name = tool ? String(tool.name) : String(key);
  // A failure thrown before a promise exists is handled like a refusal.
  new Promise((resolve) => resolve(DB.openTool(key)))
    .then(
      () => showToast('Opening ' + name + '…'),
      (err) => {
        console.error('Could not open ' + key + ':', err);
        showToast('Couldn\'t open ' + name + ': ' + launchReason(err));
      },
    );
}

// The launcher's refusal in words a person reads: its own fixed texts, or the
// system's message without the error number ("Permission denied (os error 13)"
// becomes "permission denied").
function launchReason(err) {
  if (err === 'not_installed') return 'it isn\'t installed';
  if (err === 'unknown tool') return 'Tallowby can\'t find where your tools are kept';
  const text = typeof err === 'string' ? err.replace(/\s*\(os error -?\d+\)\s*$/, '').trim().replace(/\.$/, '') : '';
  if (!text) return 'it didn\'t start';
  // "Permission denied" reads on after the colon in lower case; "GTK" and the like stay.
  return /^\p{Lu}\p{Ll}/u.test(text) ? text[0].toLowerCase() + text.slice(1) : text;
}

function getTool(key) {
  openStorePage(STORE_BASE + '/' + key + '/');
}

function getBundle() {
  openStorePage(STORE_BASE + '/bundle/');
}

// A store page that fails to open says so, as a tool that fails to start does;
// the console keeps the reason.
function openStorePage(url) {
  new Promise((resolve) => resolve(DB.openUrl(url)))
    .catch((err) => {
      console.error('Could not open ' + url + ':', err);
      showToast('Could not open the store page');
    });
}

// ---- Formatting ----

// Every text from the snapshot passes through here before it reaches markup.
// Quotes stay as they are: escaped text goes into element content; the one
// attribute that holds snapshot text (a tool's name in a button's label) uses escAttr.
function esc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escAttr(s) {
  return esc(s).replace(/"/g, '&quot;');
}

// Snapshot numbers reach markup as numbers only: a non-number in a damaged or
// hostile record becomes NaN rather than text that could carry markup.
function count(v) {
  return v === undefined || v === null ? 0 : Number(v);
}

// The noun after a count takes an "s" unless the count is exactly 1.
function plural(n, noun) {
  return noun + (n === 1 ? '' : 's');
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// A local date as YYYY-MM-DD.
function localDay(date) {
  return date.getFullYear() + '-' + pad2(date.getMonth() + 1) + '-' + pad2(date.getDate());
}

// The business's own currency, as get_summary gives it: "USD" when it names none.
function summaryCurrency() {
  const code = summary.currency;
  return code === undefined || code === null || code === '' ? 'USD' : String(code);
}

// A tool's own currency: the one its business table gave, else the business's.
function toolCurrency(key) {
  const own = isRecord(dashboard.currencies) && Object.hasOwn(dashboard.currencies, key)
    ? dashboard.currencies[key] : null;
  return typeof own === 'string' && own !== '' ? own : summaryCurrency();
}

// The one currency of a figure made of these [tool, field] pairs, or null when
// its tools keep different ones and the figure would mix them.
function currencyOf(pairs) {
  const codes = new Set(pairs.map(([tool]) => toolCurrency(tool)));
  if (codes.size === 0) return summaryCurrency();
  return codes.size === 1 ? [...codes][0] : null;
}

// One formatter per currency and style. A code Intl does not take (not three
// letters) is written before a plain amount, sign first.
const formatters = new Map();
function moneyFormat(code, compact) {
  const key = code + (compact ? '/compact' : '');
  if (!formatters.has(key)) {
    const options = compact ? { notation: 'compact', maximumSignificantDigits: 3 } : {};
    let format;
    try {
      format = new Intl.NumberFormat(LOCALE, { style: 'currency', currency: code, ...options });
    } catch {
      const plain = new Intl.NumberFormat(LOCALE,
        compact ? options : { minimumFractionDigits: 2, maximumFractionDigits: 2 });
      format = { format: (v) => (v < 0 ? '-' : '') + code + '\u00a0' + plain.format(Math.abs(v)) };
    }
    formatters.set(key, format);
  }
  return formatters.get(key);
}

// Money as the locale writes it: "-$1,621.80", "1.234,50 €". Plain text.
function moneyText(v, code = summaryCurrency(), compact = false) {
  return moneyFormat(code, compact).format(count(v));
}

// Money for markup: escaped, and never broken across lines.
function fmtMoney(v, code = summaryCurrency()) {
  return '<span class="money">' + esc(moneyText(v, code)) + '</span>';
}

function greetWord() {
  const hour = new Date().getHours();
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

// The toast is a polite live region: a screen reader announces each message.
function showToast(m) {
  const toast = document.getElementById('toast');
  if (!toast) return;
  // A new element each time, not new text in the old one: a screen reader hears
  // a live region when something is added to it.
  const message = document.createElement('p');
  message.textContent = m;
  toast.replaceChildren(message);
  toast.classList.add('show');
  // Each message schedules its own hide; a newer one does not extend the first.
  setTimeout(() => {
    toast.classList.remove('show');
    // Once faded the message leaves the accessibility tree as well, unless a
    // newer one is showing by then.
    setTimeout(() => {
      if (!toast.classList.contains('show')) toast.replaceChildren();
    }, TOAST_FADE_MS);
  }, TOAST_MS);
}

// ---- What is known ----

function owns(tool) {
  return installed['has_' + tool.key] === true;
}

function toolName(key) {
  const tool = tools.find((t) => t.key === key);
  return esc(tool ? tool.name : key);
}

// "Invoice", "Invoice and CRM", "Invoice, Quotes and CRM".
function joinWords(words, last = ' and ') {
  return words.length < 2 ? words.join('') : words.slice(0, -1).join(', ') + last + words.at(-1);
}

// The [tool, field] pairs a page figure is made of, as the native side listed them.
function needOf(figure) {
  const pairs = Object.hasOwn(needs, figure) ? needs[figure] : null;
  return Array.isArray(pairs) ? pairs.filter((pair) => Array.isArray(pair) && pair.length === 2) : [];
}

function isUnread(tool, field) {
  return loadFailed
    || unread.some((entry) => entry.tool === tool && Array.isArray(entry.fields) && entry.fields.includes(field));
}

// 'unread' when a part could not be read, 'absent' when a tool it needs has no
// database, otherwise 'known'. Not read wins: it is the one the user can fix.
function stateOf(pairs) {
  if (loadFailed) return 'unread';
  if (pairs.some(([tool, field]) => isUnread(tool, field))) return 'unread';
  if (pairs.some(([tool]) => absent.includes(tool))) return 'absent';
  return 'known';
}

const MISSING_WORDS = { unread: 'not read', absent: 'not tracked', mixed: 'mixed currencies' };

// A figure that is not a fact: a dash where the amount would be, and the words
// that say why, visible to everyone (the dash itself is not read out).
function missingHtml(state) {
  return '<span class="dash" aria-hidden="true">—</span> <span class="why why--' + state + '">'
    + MISSING_WORDS[state] + '</span>';
}

// The whole page has nothing to show yet: no tool installed and no database.
function isFirstRun() {
  return !loadFailed && tools.length > 0 && tools.every((tool) => !owns(tool) && absent.includes(tool.key));
}

// The six months as the native side sent them, oldest first; anything malformed is left out.
function monthsOf() {
  const months = Array.isArray(dashboard.months) ? dashboard.months.filter(isRecord) : [];
  return months.slice(-6);
}

// "2026-11" becomes the locale's month name ("Nov", "November", "November 2026");
// anything else is shown as it came.
function monthName(raw, style, withYear = style === 'long') {
  const m = /^(\d{4})-(0[1-9]|1[0-2])$/.exec(String(raw));
  if (!m) return esc(raw);
  const options = { month: style, timeZone: 'UTC' };
  if (withYear) options.year = 'numeric';
  return new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, 1)).toLocaleDateString(LOCALE, options);
}

// "2026-11-15" as {year, month, day}, or null.
function parseDay(raw) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(raw));
  return m ? { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) } : null;
}

function daysInMonth(year, month) {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// ---- Rendering ----

// What the owner can do about a database that could not be read.
function nextStep(entry) {
  const reason = String(entry.reason ?? '');
  if (reason.startsWith('the database is busy')) {
    return 'The figures come back once the other program has finished with it.';
  }
  if (reason.startsWith('you don\'t have permission')) {
    return 'Check that your user account may read this file and its folder.';
  }
  return 'Open ' + toolName(entry.tool) + ' to check its data; if it can\'t read it either, restore the file from a backup.';
}

function unreadNoticeHtml(entry) {
  const reason = esc(entry.reason);
  const file = typeof entry.file === 'string' && entry.file !== ''
    ? ' The file: <span class="notice__file">' + esc(entry.file) + '</span>.' : '';
  return '<p>' + toolName(entry.tool) + ' data couldn\'t be read' + (reason ? ': ' + reason : '') + '.'
    + file + ' ' + nextStep(entry) + ' Tallowby only reads this file and never changes it.</p>';
}

// Which tools keep which currency, when they do not all keep the same.
function currenciesNoticeHtml() {
  const own = isRecord(dashboard.currencies) ? Object.entries(dashboard.currencies) : [];
  if (new Set(own.map(([, code]) => code)).size < 2) return '';
  const kept = own.map(([key, code]) => toolName(key) + ' in ' + esc(code));
  return '<p>Your tools keep different currencies: ' + joinWords(kept) + '. Each figure is shown in its own '
    + 'tool\'s currency, and figures in different currencies are never added up or compared.</p>';
}

function noticeHtml() {
  if (loadFailed) {
    return '<p>Your business data couldn\'t be read' + (loadError ? ': ' + esc(loadError) : '') + '</p>';
  }
  return unread.map(unreadNoticeHtml).join('') + currenciesNoticeHtml();
}

// The notice lives outside the redrawn area and is only written when its text
// changes, so a screen reader announces it when it appears or changes, not on every load.
function writeNotice() {
  const notice = document.getElementById('notice');
  if (!notice) return;
  const html = noticeHtml();
  if (notice.innerHTML !== html) notice.innerHTML = html;
}

// Installed tools that have nothing tracked yet: the owner's next step is to use them.
function unusedTools() {
  return tools.filter((tool) => owns(tool) && absent.includes(tool.key));
}

function statusHtml(s) {
  const parts = [];
  if (loadFailed || unread.length) parts.push('Some figures couldn\'t be read');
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
      ? 'Nothing tracked yet in ' + joinWords(unused.map((tool) => esc(tool.name))) + ' — start with '
        + joinWords(unused.map((tool) => '“' + esc(tool.create) + '”'), ' or ') + ' below.'
      : 'You\'re all caught up — nice work.';
  }
  const classes = overdue > 0 ? 'status alert' : 'status';
  return '<div class="' + classes + '">' + text + '</div>';
}

function greetingHtml(s, firstRun) {
  const rawName = s.business_name === undefined || s.business_name === null
    ? '' : String(s.business_name);
  // First character by code point, so a name starting with an emoji keeps it whole.
  const letter = rawName === '' ? 'T' : esc(Array.from(rawName)[0].toUpperCase());
  const status = firstRun
    ? '<div class="status">Welcome to Tallowby — your whole business on one page.</div>'
    : statusHtml(s);
  greetingShown = greetWord();
  return '<div class="greet-row">'
    + '<div class="tb-logo" aria-hidden="true" style="width:46px;height:46px;font-size:20px;border-radius:12px">'
    + letter + '</div>'
    + '<div class="greet"><h1>' + greetingShown + (rawName === '' ? '' : ', ' + esc(rawName)) + '</h1>'
    + status + '</div>'
    + '</div>';
}

function welcomeHtml() {
  return '<section class="welcome" aria-labelledby="welcome-title">'
    + '<h2 class="welcome__t" id="welcome-title">Your business at a glance</h2>'
    + '<p>Tallowby brings together what the Tallowby tools know: the money in and out this month, '
    + 'profit, unpaid and overdue invoices, open quotes, stock that runs low and the customers to call back. '
    + 'It only reads their data and never changes it.</p>'
    + '<p>Get a tool below to begin; its figures show here as soon as it holds data.</p>'
    + '</section>';
}

function quickHtml() {
  const pills = tools.filter(owns).map((tool) =>
    '<button type="button" class="qpill" data-focus="pill-' + tool.key + '" onclick="launch(\'' + tool.key + '\')">'
    + '<span class="plus" aria-hidden="true">+</span> ' + esc(tool.create) + '</button>');
  return pills.length ? '<div class="quick" data-section="quick">' + pills.join('') + '</div>' : '';
}

// The label comes first in the document so a screen reader says what a figure
// is before the figure; the stylesheet still draws the figure on top.
function tileHtml(label, state, figure, figureClass, note) {
  const body = state === 'known' ? figure : missingHtml(state);
  const cls = state === 'known' ? (figureClass ? 'tile__n ' + figureClass : 'tile__n') : 'tile__n tile__n--none';
  return '<div class="tile"><div class="tile__l">' + label + '</div>'
    + '<div class="' + cls + '">' + body + '</div>' + (state === 'known' ? note : '') + '</div>';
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
  const today = parseDay(dashboard.today);
  if (today && today.day === daysInMonth(today.year, today.month)) {
    if (!previous) return null;
    return { ...previous, through: null, needsIn: needOf('months_in'), needsSpent: needOf('months_spent') };
  }
  const span = dashboard.last_month_to_date;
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

// This month so far against the same days of last month: an arrow drawn and a word
// for the direction (the word for a screen reader, which hears the rest as it is
// written), the size of the change, and colour only on top of those. `upIsGood`
// picks the colour; `code` is the currency of both figures.
function compareHtml(current, previous, base, state, upIsGood, code) {
  const span = spanWords(base);
  if (state !== 'known') {
    return '<div class="tile__cmp">vs ' + span + ' ' + missingHtml(state) + '</div>';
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
    size = 'vs ' + fmtMoney(0, code) + ' in ' + span;
  } else {
    const percent = Math.abs(now - before) / Math.abs(before) * 100;
    const shown = percent > PERCENT_CAP ? '&gt;' + PERCENT_CAP : percent < 0.5 ? '&lt;1' : String(Math.round(percent));
    size = shown + '% vs ' + span;
  }
  return '<div class="tile__cmp tile__cmp--' + tone + '">' + arrowSvg(up ? 'up' : 'down')
    + '<span class="sr-only">' + (up ? 'up' : 'down') + ' </span>' + size + '</div>';
}

// The direction's shape, drawn rather than written: WebKitGTK puts the text of an
// aria-hidden character into its parent's text all the same, a drawing it leaves out.
const ARROW_PATHS = { up: 'M5 1 9.5 9h-9z', down: 'M5 9 9.5 1h-9z', same: 'M1 2.5h8v1.8H1zM1 5.7h8v1.8H1z' };

function arrowSvg(direction) {
  return '<svg class="tile__arrow tile__arrow--' + direction + '" viewBox="0 0 10 10" aria-hidden="true"'
    + ' focusable="false"><path d="' + ARROW_PATHS[direction] + '"/></svg>';
}

// What follows the overdue count ("2 overdue · $1,234.00 · oldest 17 days"): the
// amount and the oldest age, each left out when the native side did not say it.
function overdueDetail() {
  const parts = [];
  const totalNeeds = needOf('overdue_total');
  if (stateOf(totalNeeds) !== 'known') parts.push('amount not read');
  else if (dashboard.overdue_total !== undefined) parts.push(fmtMoney(dashboard.overdue_total, currencyOf(totalNeeds)));
  const days = dashboard.oldest_overdue_days;
  if (stateOf(needOf('oldest_overdue')) === 'known' && days !== undefined && days !== null) {
    const d = count(days);
    parts.push('oldest ' + d + plural(d, ' day'));
  }
  return parts.map((part) => ' · ' + part).join('');
}

function pulseHtml(s) {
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
    + tileHtml('Profit this month', profitState, fmtMoney(s.profit_month, profitCode ?? summaryCurrency()),
      profitClass(s.profit_month),
      base ? cmp(s.profit_month, profitBefore, [...base.needsIn, ...base.needsSpent], true, profitCode) : '')
    + tileHtml('Money in', stateOf(needOf('money_in')), fmtMoney(s.paid_month, inCode), 'green',
      base ? cmp(s.paid_month, base.money_in, base.needsIn, true, inCode) : '')
    + tileHtml('Spent', stateOf(needOf('spent')), fmtMoney(s.expenses_month, spentCode), '',
      base ? cmp(s.expenses_month, base.spent, base.needsSpent, false, spentCode) : '')
    + tileHtml(outstandingLabel, stateOf(outstandingNeeds), fmtMoney(s.outstanding, currencyOf(outstandingNeeds)), '', '')
    + '</div>';
}

// The height of the chart's tallest bar; the amounts above the bars take the
// room the stylesheet adds over it.
const CHART_BAR_PX = 130;
// Amounts above the bars shrink to fit beside each other, down to this size.
const AMOUNT_MIN_PX = 8;

// A step for the chart's money scale: 1, 2, 2.5 or 5 times a power of ten, so
// that about three steps reach the highest amount.
function scaleStep(highest) {
  const rough = highest / 3;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 2.5, 5, 10].find((m) => m * power >= rough);
  return step * power;
}

// Six months of money in beside money spent, drawn by the page itself: each bar
// carries its amount, and a money scale stands beside them, so a month far above
// the others leaves theirs readable. The current month is marked "so far". A
// screen reader gets the same figures as a small table.
function chartHtml() {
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

  // The scale's steps: a label beside the plot and a faint rule across it.
  const ticks = [];
  const rules = [];
  let widest = '';
  const scaleTop = oneScale ? tops.get(drawn[0].key) : 0;
  if (scaleTop > 0) {
    const step = scaleStep(highestOf(drawn));
    for (let v = 0; v <= scaleTop + step / 2; v += step) {
      const at = (v / scaleTop * CHART_BAR_PX).toFixed(1);
      const label = esc(moneyText(v, drawn[0].code, true));
      if (label.length > widest.length) widest = label;
      ticks.push('<span class="trend__tick" style="bottom:' + at + 'px">' + label + '</span>');
      rules.push('<span class="trend__rule" style="bottom:' + at + 'px"></span>');
    }
  }
  const columns = months.map((m, i) => '<div class="trend__month' + (i === current ? ' trend__month--so-far' : '')
    + '">' + drawn.map((line) => {
      const v = count(m[line.key]);
      const top = tops.get(line.key);
      const height = top > 0 && v > 0 && Number.isFinite(v) ? v / top * CHART_BAR_PX : 0;
      return '<div class="trend__slot"><span class="trend__amount">' + esc(moneyText(v, line.code, true)) + '</span>'
        + '<div class="trend__bar trend__bar--' + line.cls + (height > 0 ? '' : ' trend__bar--empty')
        + '" style="height:' + height.toFixed(1) + 'px"></div></div>';
    }).join('') + '</div>');
  const legend = series.map((line) => '<span class="trend__key"><span class="trend__swatch trend__swatch--'
    + line.cls + '"></span>' + line.name + (line.state === 'known' ? '' : ' ' + missingHtml(line.state)) + '</span>');
  const cell = (m, line) => (line.state === 'known' ? fmtMoney(m[line.key], line.code) : MISSING_WORDS[line.state]);
  const rows = months.map((m, i) => '<tr><th scope="row">' + monthName(m.month, 'long')
    + (i === current ? ' (so far)' : '') + '</th>'
    + series.map((line) => '<td>' + cell(m, line) + '</td>').join('') + '</tr>');
  return '<h2 class="section-label" id="trend-title">Last six months</h2>'
    + '<div class="trend">'
    + '<div class="trend__legend" aria-hidden="true">' + legend.join('')
    + (oneScale ? '' : '<span class="trend__note">each to its own scale: they are in different currencies</span>')
    + '</div>'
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

// A chip starts the tool its figure comes from; when that tool is not installed
// it opens the tool's store page instead, as the card's own button would.
function chipHtml(variant, figure, number, text) {
  const [pair] = needOf(figure);
  const key = pair ? pair[0] : '';
  const tool = tools.find((t) => t.key === key);
  if (!tool) return '';
  const action = owns(tool) ? 'launch' : 'getTool';
  return '<button type="button" class="achip ' + variant + '" data-focus="chip-' + figure + '"'
    + ' onclick="' + action + '(\'' + key + '\')">'
    + '<span class="big">' + number + '</span>' + text + '</button>';
}

function attentionHtml(s) {
  const known = (figure) => stateOf(needOf(figure)) === 'known';
  const overdue = known('overdue') ? count(s.overdue_count) : 0;
  const low = known('stock') ? count(s.low_count) : 0;
  const out = known('stock') ? count(s.out_count) : 0;
  const followups = known('followups') ? count(s.followups_due) : 0;
  const dueSoon = known('due_soon') ? count(dashboard.due_soon_count) : 0;
  const chips = [];
  if (overdue !== 0) {
    chips.push(chipHtml('achip--alert', 'overdue', overdue, plural(overdue, ' overdue invoice') + overdueDetail()));
  }
  if (dueSoon > 0) {
    chips.push(chipHtml('achip--due', 'due_soon', dueSoon, plural(dueSoon, ' invoice') + ' due this week · '
      + fmtMoney(dashboard.due_soon_total, currencyOf(needOf('due_soon')))));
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
  const state = stateOf(pairs);
  if (state !== 'known') return missingHtml(state);
  const value = Object.hasOwn(s, stat.field) ? s[stat.field] : undefined;
  return (stat.money === true ? fmtMoney(value, currencyOf(pairs)) : count(value)) + ' ' + esc(stat.words);
}

function cardHtml(tool, s, firstRun) {
  const owned = owns(tool);
  const name = esc(tool.name);
  const price = esc(tool.price);
  // The buttons read "Open"; the accessible name says which tool each one is for.
  const button = owned
    ? '<button type="button" class="tcard__btn btn-open" data-focus="open-' + tool.key + '"'
      + ' aria-label="Open ' + escAttr(tool.name) + '" onclick="launch(\'' + tool.key + '\')">Open</button>'
    : '<button type="button" class="tcard__btn btn-get" data-focus="get-' + tool.key + '"'
      + ' aria-label="Get ' + escAttr(tool.name) + ' · ' + escAttr(tool.price) + '" onclick="getTool(\'' + tool.key
      + '\')">Get it · ' + price + '</button>';
  let stat = 'Not installed';
  if (loadFailed) {
    // Nothing was read: whether the tool is there is as unknown as its figure.
    stat = missingHtml('unread');
  } else if (firstRun) {
    stat = esc(tool.about);
  } else if (owned) {
    stat = statHtml(tool, s);
  }
  const icon = ICONS.get(tool.key) ?? esc(Array.from(String(tool.name ?? tool.key))[0]);
  return '<div class="' + (owned ? 'tcard' : 'tcard tcard--off') + '">'
    + '<div class="tcard__top"><div class="tcard__ic" aria-hidden="true">' + icon + '</div>'
    + '<div><h3 class="tcard__nm">' + name + '</h3>'
    + '<div class="tcard__stat">' + stat + '</div></div></div>'
    + button + '</div>';
}

function toolsHtml(s, firstRun) {
  return '<h2 class="section-label">Your tools</h2><div class="tools" data-section="tools">'
    + tools.map((tool) => cardHtml(tool, s, firstRun)).join('') + '</div>';
}

function suiteHtml() {
  const all = tools.length;
  const n = count(installed.installed_count);
  const value = Number.isFinite(n) ? Math.min(all, Math.max(0, n)) : 0;
  const fill = all > 0 ? Math.round((value / all) * 100) : 0;
  const sell = n < all
    ? '<div class="os__sell"><div class="t">Complete your business OS<small>'
      + (all - n) + plural(all - n, ' more tool') + ' to unlock the full picture — save with the bundle.</small></div>'
      + '<button type="button" class="btn-bundle" data-focus="bundle" onclick="getBundle()">Get the bundle</button></div>'
    : '';
  const active = n + ' of ' + all + ' tools active';
  return '<div class="os" data-section="suite"><div class="os__row">'
    + '<h2 class="os__t" id="suite-title">Your business, in one system</h2>'
    + '<div class="os__c">' + active + '</div></div>'
    + '<div class="os__bar" role="progressbar" aria-labelledby="suite-title" aria-valuemin="0" aria-valuemax="' + all + '"'
    + ' aria-valuenow="' + value + '" aria-valuetext="' + active + '">'
    + '<div class="os__fill" style="width:' + fill + '%"></div></div>'
    + sell + '</div>';
}

// Tools whose changes come by a periodic check: said once, quietly.
function watchingHtml() {
  const names = slower.filter((key) => tools.some((tool) => tool.key === key)).map(toolName);
  if (!names.length) return '';
  return '<p class="watching">Changes made in ' + joinWords(names) + ' may take a few seconds to show here.</p>';
}

// Where the focus was before a redraw. Each control is known by its tool and
// action (data-focus) and belongs to a section (data-section); its place among
// that section's controls tells which one is nearest if it is gone.
function focusBefore(content) {
  const el = document.activeElement;
  if (!el || !content.contains(el) || !el.dataset.focus) return null;
  const section = el.closest('[data-section]');
  const index = section ? [...section.querySelectorAll('[data-focus]')].indexOf(el) : -1;
  return { key: el.dataset.focus, section: section ? section.dataset.section : null, index };
}

// The same control if it is still there; else the one now in its place in its
// section (the last one if the section got shorter); else the refresh button, so
// the focus never falls to the page body.
function focusTarget(content, before) {
  const same = [...content.querySelectorAll('[data-focus]')].find((c) => c.dataset.focus === before.key);
  if (same) return same;
  const section = [...content.querySelectorAll('[data-section]')].find((el) => el.dataset.section === before.section);
  const controls = section ? [...section.querySelectorAll('[data-focus]')] : [];
  if (controls.length) return controls[Math.min(Math.max(before.index, 0), controls.length - 1)];
  return document.getElementById('refresh');
}

// The page stays where it was scrolled, and the focus stays on the page. Before
// any successful load the page knows no tools, so it draws no cards.
function render() {
  const content = document.getElementById('content');
  if (!content) return;
  const before = focusBefore(content);
  const { scrollX, scrollY } = window;
  const s = summary;
  const firstRun = isFirstRun();
  writeNotice();
  content.innerHTML = greetingHtml(s, firstRun) + (loadFailed ? '' : quickHtml())
    + (firstRun ? welcomeHtml() : pulseHtml(s) + chartHtml() + attentionHtml(s))
    + (everLoaded ? toolsHtml(s, firstRun) + suiteHtml() + watchingHtml() : '');
  fitFigures();
  fitAmounts();
  const again = before && focusTarget(content, before);
  if (again) {
    restoringFocus = true;
    again.focus({ preventScroll: true });
    restoringFocus = false;
  }
  window.scrollTo(scrollX, scrollY);
}

// Large amounts shrink until they fit their tile on one line: an amount is never
// broken across lines, and nothing is cut off or drawn over the next tile.
function fitFigures() {
  for (const figure of document.querySelectorAll('#content .tile__n')) {
    figure.style.fontSize = '';
    let size = parseFloat(getComputedStyle(figure).fontSize);
    while (figure.scrollWidth > figure.clientWidth && size > FIGURE_MIN_PX) {
      size = Math.max(FIGURE_MIN_PX, Math.min(size - 0.5,
        Math.floor((size * figure.clientWidth) / figure.scrollWidth * 2) / 2));
      figure.style.fontSize = size + 'px';
    }
  }
}

// An amount above a bar stays within its bar's share of the month, so the two
// amounts of a month never run into each other.
function fitAmounts() {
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

let fitPending = false;
function refitSoon() {
  if (fitPending) return;
  fitPending = true;
  requestAnimationFrame(() => {
    fitPending = false;
    fitFigures();
    fitAmounts();
  });
}

// Tabbing upward while scrolled must not leave the focused control under the
// sticky bar. scroll-padding-top covers engines that honour it; this covers the rest.
function keepClearOfBar(target) {
  const bar = document.querySelector('.topbar');
  if (!bar || !(target instanceof Element) || bar.contains(target)) return;
  const hidden = bar.getBoundingClientRect().bottom + 8 - target.getBoundingClientRect().top;
  if (hidden > 0) window.scrollBy(0, -hidden);
}

document.addEventListener('focusin', (event) => {
  if (restoringFocus) return;
  const target = event.target;
  requestAnimationFrame(() => keepClearOfBar(target));
});

// The page is the whole window: Tab from its last control goes on to its first,
// and Shift-Tab from the first to the last, as in a dialog. Otherwise the focus
// would leave the page for one stop where nothing on screen shows it.
// WebKitGTK names Shift-Tab (GDK's ISO_Left_Tab) "Unidentified"; its key code is still the Tab key's.
document.addEventListener('keydown', (event) => {
  if ((event.key !== 'Tab' && event.keyCode !== 9) || event.altKey || event.ctrlKey || event.metaKey) return;
  const stops = [...document.querySelectorAll('button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])')]
    .filter((el) => el.getClientRects().length);
  if (!stops.length) return;
  const [from, to] = event.shiftKey ? [stops[0], stops[stops.length - 1]] : [stops[stops.length - 1], stops[0]];
  if (document.activeElement !== from) return;
  event.preventDefault();
  to.focus();
});

// A desktop window has no Back / Reload menu; copying a figure works with Ctrl-C.
document.addEventListener('contextmenu', (event) => event.preventDefault());

window.addEventListener('resize', refitSoon);
window.addEventListener('blur', () => { blurredSinceActivation = true; });
window.addEventListener('focus', onFocus);
// The native side says a tool's files changed; the page shows it without waiting for a focus.
window.addEventListener('tallowby:changed', () => requestLoad(true));
window.addEventListener('tallowby:watching', onWatching);
setInterval(checkClock, CLOCK_CHECK_MS);
// The first load stands for the window's first activation.
lastActivation = performance.now();
load();
