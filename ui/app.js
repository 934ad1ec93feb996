// Dashboard renderer: loads the business snapshot through DB and redraws the
// whole content area from it. The operations below are page-global because
// the markup's click handlers call them by name.
'use strict';

const STORE_BASE = 'https://store.tallowby.com';

// A Map, not an object literal: a currency code such as "constructor" must not
// find an inherited member and pass for a symbol.
const SYM = new Map([
  ['USD', '$'], ['EUR', '€'], ['GBP', '£'], ['CAD', 'C$'],
  ['AUD', 'A$'], ['NGN', '₦'], ['ZAR', 'R'], ['JPY', '¥'],
  ['KES', 'KSh'], ['GHS', 'GH₵'], ['XOF', 'CFA'], ['XAF', 'FCFA'],
  ['INR', '₹'], ['MXN', 'MX$'], ['BRL', 'R$'], ['PHP', '₱'],
]);

// `needs` names the [tool, field] pairs a card's stat line is made of; `about`
// says what the tool does, for a first run when nothing is installed yet.
const TOOLS = [
  {
    key: 'invoice', name: 'Invoice', ic: '📄', price: '$249', has: 'has_invoice',
    stat: (s) => fmtMoney(s.outstanding) + ' outstanding', needs: [['invoice', 'outstanding']],
    create: 'New invoice', about: 'Bill your customers and see who has paid',
  },
  {
    key: 'quotes', name: 'Quotes', ic: '✓', price: '$199', has: 'has_quotes',
    stat: (s) => count(s.open_quotes) + ' open', needs: [['quotes', 'open_quotes']],
    create: 'New quote', about: 'Send quotes and follow the open ones',
  },
  {
    key: 'inventory', name: 'Inventory', ic: '📦', price: '$279', has: 'has_inventory',
    stat: (s) => fmtMoney(s.stock_value) + ' in stock', needs: [['inventory', 'stock_value']],
    create: 'Add item', about: 'Know what is in stock and what runs low',
  },
  {
    key: 'crm', name: 'CRM', ic: '🤝', price: '$19', has: 'has_crm',
    stat: (s) => count(s.contacts) + ' contacts', needs: [['crm', 'contacts']],
    create: 'New contact', about: 'Keep your contacts and who to call back',
  },
  {
    key: 'expenses', name: 'Expenses', ic: '$', price: '$99', has: 'has_expenses',
    stat: (s) => fmtMoney(s.expenses_month) + ' this month', needs: [['expenses', 'expenses_month']],
    create: 'Log expense', about: 'Log what the business spends',
  },
];

// What each figure is made of, as [tool, field] pairs: a figure is only a fact
// when every pair was read and every tool's database is there.
const NEEDS = {
  profit: [['invoice', 'paid_month'], ['invoice', 'profit_month'],
    ['expenses', 'expenses_month'], ['expenses', 'profit_month']],
  moneyIn: [['invoice', 'paid_month']],
  spent: [['expenses', 'expenses_month']],
  outstanding: [['invoice', 'outstanding']],
  overdue: [['invoice', 'overdue_count']],
  overdueTotal: [['invoice', 'overdue_total']],
  oldestOverdue: [['invoice', 'oldest_overdue_days']],
  dueSoon: [['invoice', 'due_soon_count'], ['invoice', 'due_soon_total']],
  stock: [['inventory', 'low_count'], ['inventory', 'out_count']],
  followups: [['crm', 'followups_due']],
  monthsIn: [['invoice', 'months']],
  monthsSpent: [['expenses', 'months']],
};

// The fields each tool's database feeds, for an unread entry from an older
// native side that does not say which of them it could not give.
const FIELDS_OF_TOOL = new Map([
  ['expenses', ['expenses_month', 'profit_month', 'months']],
  ['invoice', ['paid_month', 'profit_month', 'outstanding', 'unpaid_count', 'overdue_count', 'months',
    'overdue_total', 'oldest_overdue_days', 'due_soon_count', 'due_soon_total']],
  ['quotes', ['open_quotes']],
  ['inventory', ['stock_value', 'low_count', 'out_count']],
  ['crm', ['followups_due', 'contacts']],
]);

const TOAST_MS = 2200;
// How long the toast takes to fade (the stylesheet's transition); its text is
// cleared after that so a faded message is not read out again.
const TOAST_FADE_MS = 200;
// Money figures shrink to fit their tile down to this size, and wrap below it.
const FIGURE_MIN_PX = 16;
// A focus event this soon after the last activation, with no blur between, is
// the same activation: WebKitGTK sends two focus events per activation, 0–2 ms apart.
const ACTIVATION_MS = 1000;
// Changes beyond this are shown as a bound, not as a number that tells nothing.
const PERCENT_CAP = 999;

const RECOVERED_HASH = '#recovered';

let summary = {};
// Tools whose database exists but could not be read in full, as the native side
// reported them: {tool, reason, fields}.
let unread = [];
// Tools whose database is not there at all: their figures are not tracked.
let absent = [];
// The month in context: {months, overdue_total, oldest_overdue_days, due_soon_count, due_soon_total};
// a member an older native side does not send is simply not shown.
let extra = {};
// Set when the last load got no snapshot at all: then nothing on the page is known.
let loadFailed = false;
let loadError = null;

// One load at a time. A press or a focus while one runs adds nothing: the load
// under way already reads the data as it is now. A change reported while it runs
// may have come after its read, so it earns exactly one more load afterwards.
let inFlight = null;
let reloadAfter = false;
let lastActivation = 0;
let blurredSinceActivation = false;

// An older native side has no get_dashboard; once it says so the page asks for
// the plain summary and stops asking for the dashboard.
let dashboardMissing = false;
let recoveredPending = location.hash === RECOVERED_HASH;
// Set while a redraw gives the focus back, which must not scroll the page.
let restoringFocus = false;

// ---- Loading and actions ----

async function fetchSnapshot() {
  if (!dashboardMissing) {
    try {
      return await DB.getDashboard();
    } catch (err) {
      if (err !== 'Command get_dashboard not found') throw err;
      dashboardMissing = true;
    }
  }
  return { summary: await DB.getSummary(), unread: [] };
}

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

async function loadOnce() {
  let answer;
  let failure = null;
  try {
    answer = await fetchSnapshot();
    if (!isRecord(answer) || !isRecord(answer.summary)) failure = new Error('the answer holds no snapshot');
  } catch (err) {
    failure = err;
  }
  if (failure !== null) console.error('Could not load the business snapshot:', failure);
  loadFailed = failure !== null;
  // A refusal from the native side is its own short text; anything else stays in the console.
  loadError = typeof failure === 'string' ? failure : null;
  const record = loadFailed ? {} : answer;
  summary = loadFailed ? {} : record.summary;
  unread = Array.isArray(record.unread) ? record.unread.filter(isRecord) : [];
  absent = Array.isArray(record.absent) ? record.absent.filter((key) => typeof key === 'string') : [];
  extra = record;
  render();
  const stamp = document.getElementById('updated');
  if (stamp) {
    stamp.textContent = loadFailed ? 'Not updated'
      : 'Updated ' + new Date().toLocaleTimeString(undefined, { timeStyle: 'short' });
  }
  if (recoveredPending) {
    recoveredPending = false;
    showToast('The dashboard was restarted after a problem');
    // A later reload of the same address must not say it again.
    history.replaceState(null, '', location.pathname + location.search);
  }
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

// The toast names the tool as its card does and, when it does not start, says why.
function launch(key) {
  const tool = TOOLS.find((t) => t.key === key);
  const name = tool ? tool.name : String(key);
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
// Quotes stay as they are: escaped text only ever goes into element content,
// never into an attribute value.
function esc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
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

function currencyCode() {
  const code = summary.currency;
  return code === undefined || code === null || code === '' ? 'USD' : String(code);
}

function fmtMoney(v) {
  const code = currencyCode();
  const prefix = SYM.has(code) ? SYM.get(code) : esc(code + ' ');
  return prefix + count(v).toLocaleString(undefined, {
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
  });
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

function owns(s, tool) {
  return s[tool.has] === true;
}

function toolName(key) {
  const tool = TOOLS.find((t) => t.key === key);
  return tool ? tool.name : esc(key);
}

function fieldsOf(entry) {
  return Array.isArray(entry.fields) ? entry.fields : (FIELDS_OF_TOOL.get(entry.tool) || []);
}

function isUnread(tool, field) {
  return loadFailed || unread.some((entry) => entry.tool === tool && fieldsOf(entry).includes(field));
}

// 'unread' when a part could not be read, 'untracked' when a tool it needs has
// no database, otherwise 'known'. Not read wins: it is the one the user can fix.
function stateOf(needs) {
  if (needs.some(([tool, field]) => isUnread(tool, field))) return 'unread';
  if (needs.some(([tool]) => absent.includes(tool))) return 'untracked';
  return 'known';
}

// A figure that is not a fact: a dash where the amount would be, and the words
// that say why, visible to everyone (the dash itself is not read out).
function missingHtml(state) {
  const words = state === 'unread' ? 'not read' : 'not tracked';
  return '<span class="dash" aria-hidden="true">—</span> <span class="why why--' + state + '">' + words + '</span>';
}

// The whole page has nothing to show yet: no tool installed and no database.
function isFirstRun(s) {
  return !loadFailed && TOOLS.every((tool) => !owns(s, tool) && absent.includes(tool.key));
}

// The six months as the native side sent them, oldest first; anything malformed is left out.
function monthsOf() {
  const months = Array.isArray(extra.months) ? extra.months.filter(isRecord) : [];
  return months.slice(-6);
}

// "2026-11" becomes the locale's month name; anything else is shown as it came.
function monthName(raw, style) {
  const m = /^(\d{4})-(0[1-9]|1[0-2])$/.exec(String(raw));
  if (!m) return esc(raw);
  const options = { month: style, timeZone: 'UTC' };
  if (style === 'long') options.year = 'numeric';
  return new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, 1)).toLocaleDateString(undefined, options);
}

// ---- Rendering ----

function noticeHtml() {
  if (loadFailed) {
    return '<p>Your business data couldn\'t be read' + (loadError ? ': ' + esc(loadError) : '') + '</p>';
  }
  return unread.map((entry) => {
    const reason = esc(entry.reason);
    return '<p>' + toolName(entry.tool) + ' data couldn\'t be read' + (reason ? ': ' + reason : '') + '</p>';
  }).join('');
}

// The notice lives outside the redrawn area and is only written when its text
// changes, so a screen reader announces it when it appears or changes, not on every load.
function writeNotice() {
  const notice = document.getElementById('notice');
  if (!notice) return;
  const html = noticeHtml();
  if (notice.innerHTML !== html) notice.innerHTML = html;
}

function statusHtml(s) {
  const parts = [];
  if (loadFailed || unread.length) parts.push('Some figures couldn\'t be read');
  const overdue = stateOf(NEEDS.overdue) === 'known' ? count(s.overdue_count) : 0;
  const followups = stateOf(NEEDS.followups) === 'known' ? count(s.followups_due) : 0;
  const stockAlerts = stateOf(NEEDS.stock) === 'known' ? count(s.low_count) + count(s.out_count) : 0;
  if (overdue !== 0) {
    parts.push('<span class="status__overdue">' + overdue + plural(overdue, ' overdue invoice') + '</span>');
  }
  if (followups !== 0) parts.push(followups + plural(followups, ' follow-up') + ' due');
  if (stockAlerts !== 0) parts.push(stockAlerts + plural(stockAlerts, ' stock alert'));
  const text = parts.length ? parts.join(' · ') : 'You\'re all caught up — nice work.';
  const classes = overdue > 0 ? 'status alert' : 'status';
  return '<div class="' + classes + '">' + text + '</div>';
}

function greetingHtml(s, firstRun) {
  const rawName = s.business_name === undefined || s.business_name === null
    ? '' : String(s.business_name);
  const name = esc(rawName) || 'there';
  // First character by code point, so a name starting with an emoji keeps it whole.
  const letter = rawName === '' ? 'T' : esc(Array.from(rawName)[0].toUpperCase());
  const status = firstRun
    ? '<div class="status">Welcome to Tallowby — your whole business on one page.</div>'
    : statusHtml(s);
  return '<div class="greet-row">'
    + '<div class="tb-logo" aria-hidden="true" style="width:46px;height:46px;font-size:20px;border-radius:12px">'
    + letter + '</div>'
    + '<div class="greet"><h1>' + greetWord() + ', ' + name + '</h1>' + status + '</div>'
    + '</div>';
}

function welcomeHtml() {
  return '<section class="welcome" aria-labelledby="welcome-title">'
    + '<h2 class="welcome__t" id="welcome-title">Your business at a glance</h2>'
    + '<p>Tallowby brings together what the five Tallowby tools know: the money in and out this month, '
    + 'profit, unpaid and overdue invoices, open quotes, stock that runs low and the customers to call back. '
    + 'It only reads their data and never changes it.</p>'
    + '<p>Get a tool below to begin; its figures show here as soon as it holds data.</p>'
    + '</section>';
}

function quickHtml(s) {
  const pills = TOOLS.filter((tool) => owns(s, tool)).map((tool) =>
    '<button type="button" class="qpill" data-focus="pill-' + tool.key + '" onclick="launch(\'' + tool.key + '\')">'
    + '<span class="plus" aria-hidden="true">+</span> ' + tool.create + '</button>');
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

// This month against last: an arrow and a word for the direction, the size of the
// change, and colour only on top of those. `upIsGood` picks the colour.
function compareHtml(current, previous, monthRaw, historyState, upIsGood) {
  const month = monthName(monthRaw, 'short');
  if (historyState !== 'known') {
    return '<div class="tile__cmp">vs ' + month + ' ' + missingHtml(historyState) + '</div>';
  }
  const now = count(current);
  const before = count(previous);
  if (!Number.isFinite(now) || !Number.isFinite(before)) return '';
  if (now === before) {
    return '<div class="tile__cmp">' + arrowSvg('same') + 'same as ' + month + '</div>';
  }
  const up = now > before;
  let size;
  if (before === 0) {
    size = 'vs ' + fmtMoney(0) + ' in ' + month;
  } else {
    const percent = Math.abs(now - before) / Math.abs(before) * 100;
    const shown = percent > PERCENT_CAP ? '&gt;' + PERCENT_CAP : percent < 0.5 ? '&lt;1' : String(Math.round(percent));
    size = shown + '% vs ' + month;
  }
  const tone = up === upIsGood ? 'good' : 'bad';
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
  const totalState = stateOf(NEEDS.overdueTotal);
  if (totalState !== 'known') parts.push('amount not read');
  else if (extra.overdue_total !== undefined) parts.push(fmtMoney(extra.overdue_total));
  const days = extra.oldest_overdue_days;
  if (stateOf(NEEDS.oldestOverdue) === 'known' && days !== undefined && days !== null) {
    const d = count(days);
    parts.push('oldest ' + d + plural(d, ' day'));
  }
  return parts.map((part) => ' · ' + part).join('');
}

function pulseHtml(s) {
  const months = monthsOf();
  const last = months.length >= 2 ? months[months.length - 2] : null;
  const historyIn = stateOf(NEEDS.monthsIn);
  const historySpent = stateOf(NEEDS.monthsSpent);
  const historyBoth = stateOf([...NEEDS.monthsIn, ...NEEDS.monthsSpent]);
  const cmp = (current, previous, history, upIsGood) =>
    (last ? compareHtml(current, previous, last.month, history, upIsGood) : '');

  const overdueState = stateOf(NEEDS.overdue);
  const overdue = overdueState === 'known' ? count(s.overdue_count) : 0;
  const outstandingLabel = overdue !== 0
    ? 'Outstanding · <span class="sub">' + overdue + ' overdue' + overdueDetail() + '</span>'
    : 'Outstanding';
  const lastProfit = last ? count(last.money_in) - count(last.spent) : 0;
  return '<h2 class="section-label">Money pulse</h2><div class="pulse">'
    + tileHtml('Profit this month', stateOf(NEEDS.profit), fmtMoney(s.profit_month), profitClass(s.profit_month),
      cmp(s.profit_month, lastProfit, historyBoth, true))
    + tileHtml('Money in', stateOf(NEEDS.moneyIn), fmtMoney(s.paid_month), 'green',
      cmp(s.paid_month, last && last.money_in, historyIn, true))
    + tileHtml('Spent', stateOf(NEEDS.spent), fmtMoney(s.expenses_month), '',
      cmp(s.expenses_month, last && last.spent, historySpent, false))
    + tileHtml(outstandingLabel, stateOf(NEEDS.outstanding), fmtMoney(s.outstanding), '', '')
    + '</div>';
}

// Six months of money in beside money spent, drawn by the page itself. The bars
// are for the eye; a screen reader gets the same figures as a small table.
const CHART = { width: 900, height: 150, top: 8, group: 150, bar: 44, gap: 6 };

function chartHtml() {
  const months = monthsOf();
  if (!months.length) return '';
  const series = [
    { key: 'money_in', name: 'Money in', cls: 'in', state: stateOf(NEEDS.monthsIn) },
    { key: 'spent', name: 'Spent', cls: 'out', state: stateOf(NEEDS.monthsSpent) },
  ];
  // With neither series known there is nothing to draw; the tiles already say why.
  const drawn = series.filter((line) => line.state === 'known');
  if (!drawn.length) return '';
  const values = drawn.flatMap((line) => months.map((m) => count(m[line.key])))
    .filter((v) => Number.isFinite(v));
  const highest = Math.max(0, ...values);
  const plot = CHART.height - CHART.top;
  const group = CHART.width / months.length;
  const bars = [];
  // The bars of one month stand together in the middle of its column.
  const pair = drawn.length * CHART.bar + (drawn.length - 1) * CHART.gap;
  months.forEach((m, i) => {
    drawn.forEach((line, j) => {
      const v = count(m[line.key]);
      const h = highest > 0 && v > 0 && Number.isFinite(v) ? Math.max(1, (v / highest) * plot) : 0;
      const x = i * group + (group - pair) / 2 + j * (CHART.bar + CHART.gap);
      bars.push('<rect class="trend__bar trend__bar--' + line.cls + '" x="' + x.toFixed(1) + '" y="'
        + (CHART.height - h).toFixed(1) + '" width="' + CHART.bar + '" height="' + h.toFixed(1) + '" rx="3"/>');
    });
  });
  const legend = series.map((line) => '<span class="trend__key"><span class="trend__swatch trend__swatch--'
    + line.cls + '"></span>' + line.name + (line.state === 'known' ? '' : ' ' + missingHtml(line.state)) + '</span>');
  const cell = (m, line) => (line.state === 'known' ? fmtMoney(m[line.key])
    : (line.state === 'unread' ? 'not read' : 'not tracked'));
  const rows = months.map((m) => '<tr><th scope="row">' + monthName(m.month, 'long') + '</th>'
    + series.map((line) => '<td>' + cell(m, line) + '</td>').join('') + '</tr>');
  return '<h2 class="section-label" id="trend-title">Last six months</h2>'
    + '<div class="trend">'
    + '<div class="trend__legend" aria-hidden="true">' + legend.join('') + '</div>'
    + '<svg class="trend__plot" viewBox="0 0 ' + CHART.width + ' ' + CHART.height + '" aria-hidden="true"'
    + ' focusable="false"><defs><pattern id="trend-stripes" width="6" height="6" patternUnits="userSpaceOnUse"'
    + ' patternTransform="rotate(45)"><rect class="trend__stripe-gap" width="6" height="6"/>'
    + '<rect class="trend__stripe" width="3" height="6"/></pattern></defs><line class="trend__base" x1="0" x2="' + CHART.width + '" y1="' + (CHART.height - 0.5)
    + '" y2="' + (CHART.height - 0.5) + '"/>' + bars.join('') + '</svg>'
    + '<div class="trend__months" aria-hidden="true">'
    + months.map((m) => '<span>' + monthName(m.month, 'short') + '</span>').join('') + '</div>'
    + '<table class="sr-only" aria-labelledby="trend-title"><thead><tr><th scope="col">Month</th>'
    + series.map((line) => '<th scope="col">' + line.name + '</th>').join('') + '</tr></thead><tbody>'
    + rows.join('') + '</tbody></table>'
    + '</div>';
}

// A chip starts its tool; when the tool is not installed it opens the tool's
// store page instead, as the card's own button would.
function chipHtml(variant, focusKey, number, text, key, s) {
  const tool = TOOLS.find((t) => t.key === key);
  const action = owns(s, tool) ? 'launch' : 'getTool';
  return '<button type="button" class="achip ' + variant + '" data-focus="chip-' + focusKey + '"'
    + ' onclick="' + action + '(\'' + key + '\')">'
    + '<span class="big">' + number + '</span>' + text + '</button>';
}

function attentionHtml(s) {
  const known = (needs) => stateOf(needs) === 'known';
  const overdue = known(NEEDS.overdue) ? count(s.overdue_count) : 0;
  const low = known(NEEDS.stock) ? count(s.low_count) : 0;
  const out = known(NEEDS.stock) ? count(s.out_count) : 0;
  const followups = known(NEEDS.followups) ? count(s.followups_due) : 0;
  const dueSoon = known(NEEDS.dueSoon) ? count(extra.due_soon_count) : 0;
  const chips = [];
  if (overdue !== 0) {
    chips.push(chipHtml('achip--alert', 'invoice', overdue, plural(overdue, ' overdue invoice') + overdueDetail(),
      'invoice', s));
  }
  if (dueSoon > 0) {
    chips.push(chipHtml('achip--due', 'due', dueSoon, plural(dueSoon, ' invoice') + ' due this week · '
      + fmtMoney(extra.due_soon_total), 'invoice', s));
  }
  if (low !== 0 || out !== 0) {
    chips.push(chipHtml('achip--warn', 'inventory', low + out, ' low / out of stock', 'inventory', s));
  }
  if (followups !== 0) {
    chips.push(chipHtml('achip--warn', 'crm', followups, plural(followups, ' follow-up') + ' due', 'crm', s));
  }
  if (!chips.length) return '';
  return '<h2 class="section-label">Needs attention</h2><div class="attn" data-section="attn">'
    + chips.join('') + '</div>';
}

function cardHtml(tool, s, firstRun) {
  const owned = owns(s, tool);
  // Five buttons read "Open"; the accessible name says which tool each one is for.
  const button = owned
    ? '<button type="button" class="tcard__btn btn-open" data-focus="open-' + tool.key + '"'
      + ' aria-label="Open ' + tool.name + '" onclick="launch(\'' + tool.key + '\')">Open</button>'
    : '<button type="button" class="tcard__btn btn-get" data-focus="get-' + tool.key + '"'
      + ' aria-label="Get ' + tool.name + ' · ' + tool.price + '" onclick="getTool(\'' + tool.key + '\')">Get it · '
      + tool.price + '</button>';
  let stat = 'Not installed';
  if (firstRun) {
    stat = tool.about;
  } else if (owned) {
    const state = stateOf(tool.needs);
    stat = state === 'known' ? tool.stat(s) : missingHtml(state);
  }
  return '<div class="' + (owned ? 'tcard' : 'tcard tcard--off') + '">'
    + '<div class="tcard__top"><div class="tcard__ic" aria-hidden="true">' + tool.ic + '</div>'
    + '<div><h3 class="tcard__nm">' + tool.name + '</h3>'
    + '<div class="tcard__stat">' + stat + '</div></div></div>'
    + button + '</div>';
}

function toolsHtml(s, firstRun) {
  return '<h2 class="section-label">Your tools</h2><div class="tools" data-section="tools">'
    + TOOLS.map((tool) => cardHtml(tool, s, firstRun)).join('') + '</div>';
}

function suiteHtml(s) {
  const n = count(s.installed_count);
  // Never below 8 % so an empty suite still shows where the bar is.
  const fill = Math.round(Math.max(8, (n / 5) * 100));
  const sell = n < 5
    ? '<div class="os__sell"><div class="t">Complete your business OS<small>'
      + (5 - n) + plural(5 - n, ' more tool') + ' to unlock the full picture — save with the bundle.</small></div>'
      + '<button type="button" class="btn-bundle" data-focus="bundle" onclick="getBundle()">Get the bundle</button></div>'
    : '';
  const active = n + ' of 5 tools active';
  const value = Number.isFinite(n) ? Math.min(5, Math.max(0, n)) : 0;
  return '<div class="os" data-section="suite"><div class="os__row">'
    + '<h2 class="os__t" id="suite-title">Your business, in one system</h2>'
    + '<div class="os__c">' + active + '</div></div>'
    + '<div class="os__bar" role="progressbar" aria-labelledby="suite-title" aria-valuemin="0" aria-valuemax="5"'
    + ' aria-valuenow="' + value + '" aria-valuetext="' + active + '">'
    + '<div class="os__fill" style="width:' + fill + '%"></div></div>'
    + sell + '</div>';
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

// The page stays where it was scrolled, and the focus stays on the page.
function render() {
  const content = document.getElementById('content');
  if (!content) return;
  const before = focusBefore(content);
  const { scrollX, scrollY } = window;
  const s = summary;
  const firstRun = isFirstRun(s);
  writeNotice();
  content.innerHTML = greetingHtml(s, firstRun) + quickHtml(s)
    + (firstRun ? welcomeHtml() : pulseHtml(s) + chartHtml() + attentionHtml(s))
    + toolsHtml(s, firstRun) + suiteHtml(s);
  fitFigures();
  const again = before && focusTarget(content, before);
  if (again) {
    restoringFocus = true;
    again.focus({ preventScroll: true });
    restoringFocus = false;
  }
  window.scrollTo(scrollX, scrollY);
}

// Large amounts shrink until they fit their tile on one line; one that still
// does not fit at the smallest size wraps between digit groups, so nothing is
// ever cut off or drawn over the next tile.
function fitFigures() {
  for (const figure of document.querySelectorAll('#content .tile__n')) {
    figure.querySelectorAll('wbr').forEach((mark) => mark.remove());
    figure.normalize();
    figure.style.fontSize = '';
    figure.classList.remove('tile__n--wrap');
    let size = parseFloat(getComputedStyle(figure).fontSize);
    while (figure.scrollWidth > figure.clientWidth && size > FIGURE_MIN_PX) {
      size = Math.max(FIGURE_MIN_PX, Math.min(size - 0.5,
        Math.floor((size * figure.clientWidth) / figure.scrollWidth * 2) / 2));
      figure.style.fontSize = size + 'px';
    }
    if (figure.scrollWidth > figure.clientWidth) {
      figure.classList.add('tile__n--wrap');
      addDigitGroupBreaks(figure);
    }
  }
}

// A break opportunity after each separator between digits ("1,000,<wbr>000.00").
function addDigitGroupBreaks(figure) {
  for (const node of [...figure.childNodes]) {
    if (node.nodeType !== Node.TEXT_NODE) continue;
    const pieces = node.data.replace(/(\d\D)(?=\d)/g, '$1\u0000').split('\u0000');
    if (pieces.length < 2) continue;
    const marked = document.createDocumentFragment();
    pieces.forEach((piece, i) => {
      if (i) marked.append(document.createElement('wbr'));
      marked.append(piece);
    });
    node.replaceWith(marked);
  }
}

let fitPending = false;
function refitSoon() {
  if (fitPending) return;
  fitPending = true;
  requestAnimationFrame(() => {
    fitPending = false;
    fitFigures();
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
// The first load stands for the window's first activation.
lastActivation = performance.now();
load();
