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

const TOOLS = [
  {
    key: 'invoice', name: 'Invoice', ic: '📄', price: '$249', has: 'has_invoice',
    stat: (s) => fmtMoney(s.outstanding) + ' outstanding', statFields: ['outstanding'], create: 'New invoice',
  },
  {
    key: 'quotes', name: 'Quotes', ic: '✓', price: '$199', has: 'has_quotes',
    stat: (s) => count(s.open_quotes) + ' open', statFields: ['open_quotes'], create: 'New quote',
  },
  {
    key: 'inventory', name: 'Inventory', ic: '📦', price: '$279', has: 'has_inventory',
    stat: (s) => fmtMoney(s.stock_value) + ' in stock', statFields: ['stock_value'], create: 'Add item',
  },
  {
    key: 'crm', name: 'CRM', ic: '🤝', price: '$19', has: 'has_crm',
    stat: (s) => count(s.contacts) + ' contacts', statFields: ['contacts'], create: 'New contact',
  },
  {
    key: 'expenses', name: 'Expenses', ic: '$', price: '$99', has: 'has_expenses',
    stat: (s) => fmtMoney(s.expenses_month) + ' this month', statFields: ['expenses_month'],
    create: 'Log expense',
  },
];

const TOAST_MS = 2200;
// How long the toast takes to fade (the stylesheet's transition); its text is
// cleared after that so a faded message is not read out again.
const TOAST_FADE_MS = 200;
// Money figures shrink to fit their tile down to this size, and wrap below it.
const FIGURE_MIN_PX = 16;

// Which snapshot fields each tool's database feeds. A tool that could not be
// read leaves these at their defaults, so the page must not present them as facts.
const FIELDS_OF_TOOL = new Map([
  ['expenses', ['expenses_month', 'profit_month']],
  ['invoice', ['paid_month', 'profit_month', 'outstanding', 'unpaid_count', 'overdue_count']],
  ['quotes', ['open_quotes']],
  ['inventory', ['stock_value', 'low_count', 'out_count']],
  ['crm', ['followups_due', 'contacts']],
]);

const RECOVERED_HASH = '#recovered';

let summary = {};
// Tools whose database exists but could not be read in full, as the native side reported them.
let unread = [];

// Loads are numbered so an answer that arrives late never replaces a newer drawing.
let loadsStarted = 0;
let loadDrawn = 0;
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

async function load() {
  const number = ++loadsStarted;
  let answer = null;
  try {
    answer = await fetchSnapshot();
  } catch (err) {
    console.error('Could not load the business snapshot:', err);
  }
  if (number < loadDrawn) return;
  loadDrawn = number;
  const record = isRecord(answer) ? answer : {};
  summary = isRecord(record.summary) ? record.summary : {};
  unread = Array.isArray(record.unread) ? record.unread.filter(isRecord) : [];
  render();
  if (recoveredPending) {
    recoveredPending = false;
    showToast('The dashboard was restarted after a problem');
    // A later reload of the same address must not say it again.
    history.replaceState(null, '', location.pathname + location.search);
  }
}

function launch(key) {
  // Any failure, including one thrown before a promise exists, gets the same toast.
  new Promise((resolve) => resolve(DB.openTool(key)))
    .then(
      () => showToast('Opening ' + key + '…'),
      () => showToast('Could not open — is it installed?'),
    );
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

// ---- Rendering ----

function owns(s, tool) {
  return s[tool.has] === true;
}

function toolName(key) {
  const tool = TOOLS.find((t) => t.key === key);
  return tool ? tool.name : esc(key);
}

// True when a field comes from a tool whose database could not be read.
function notRead(field) {
  return unread.some((entry) => (FIELDS_OF_TOOL.get(entry.tool) || []).includes(field));
}

// A muted dash beside a figure that is only a default, never a fact.
function unreadTag(fields) {
  if (!fields.some(notRead)) return '';
  return '<span class="unread-tag" role="img" aria-label="not read" title="Not read">—</span>';
}

function noticeHtml() {
  if (!unread.length) return '';
  const lines = unread.map((entry) => {
    const reason = esc(entry.reason);
    return '<p>' + toolName(entry.tool) + ' data couldn\'t be read' + (reason ? ': ' + reason : '') + '</p>';
  });
  return '<div class="notice">' + lines.join('') + '</div>';
}

function statusHtml(s) {
  const overdue = count(s.overdue_count);
  const followups = count(s.followups_due);
  const stockAlerts = count(s.low_count) + count(s.out_count);
  const parts = [];
  if (overdue !== 0) {
    parts.push('<span style="color:#b91c1c">' + overdue + plural(overdue, ' overdue invoice') + '</span>');
  }
  if (followups !== 0) parts.push(followups + plural(followups, ' follow-up') + ' due');
  if (stockAlerts !== 0) parts.push(stockAlerts + plural(stockAlerts, ' stock alert'));
  const text = parts.length ? parts.join(' · ') : 'You\'re all caught up — nice work.';
  const classes = overdue > 0 ? 'status alert' : 'status';
  return '<div class="' + classes + '">' + text + '</div>';
}

function greetingHtml(s) {
  const rawName = s.business_name === undefined || s.business_name === null
    ? '' : String(s.business_name);
  const name = esc(rawName) || 'there';
  // First character by code point, so a name starting with an emoji keeps it whole.
  const letter = rawName === '' ? 'T' : esc(Array.from(rawName)[0].toUpperCase());
  return '<div class="greet-row">'
    + '<div class="tb-logo" aria-hidden="true" style="width:46px;height:46px;font-size:20px;border-radius:12px">'
    + letter + '</div>'
    + '<div class="greet"><h1>' + greetWord() + ', ' + name + '</h1>' + statusHtml(s) + '</div>'
    + '</div>';
}

function quickHtml(s) {
  const pills = TOOLS.filter((tool) => owns(s, tool)).map((tool) =>
    '<button type="button" class="qpill" data-focus="pill-' + tool.key + '" onclick="launch(\'' + tool.key + '\')">'
    + '<span class="plus" aria-hidden="true">+</span> ' + tool.create + '</button>');
  return pills.length ? '<div class="quick">' + pills.join('') + '</div>' : '';
}

// A figure that was not read keeps its default text but loses its colour, so a
// zero never looks like a good or a bad month.
function tileHtml(figure, figureClass, label, fields) {
  const tag = unreadTag(fields);
  const state = tag ? 'unread' : figureClass;
  const classes = state ? 'tile__n ' + state : 'tile__n';
  // The label comes first in the document so a screen reader says what a figure
  // is before the figure; the stylesheet still draws the figure on top.
  return '<div class="tile"><div class="tile__l">' + label + '</div>'
    + '<div class="' + classes + '">' + figure + tag + '</div></div>';
}

// Null stands for a sum that was not a finite number and counts as 0; a
// missing field is not known to be 0 or more, so it shows red.
function profitClass(profit) {
  if (profit === undefined) return 'red';
  return count(profit) >= 0 ? 'green' : 'red';
}

function pulseHtml(s) {
  const overdue = count(s.overdue_count);
  const outstandingLabel = overdue !== 0
    ? 'Outstanding · <span class="sub">' + overdue + ' overdue</span>'
    : 'Outstanding';
  return '<h2 class="section-label">Money pulse</h2><div class="pulse">'
    + tileHtml(fmtMoney(s.profit_month), profitClass(s.profit_month), 'Profit this month', ['profit_month'])
    + tileHtml(fmtMoney(s.paid_month), 'green', 'Money in', ['paid_month'])
    + tileHtml(fmtMoney(s.expenses_month), '', 'Spent', ['expenses_month'])
    + tileHtml(fmtMoney(s.outstanding), '', outstandingLabel, ['outstanding', 'overdue_count'])
    + '</div>';
}

// A chip starts its tool; when the tool is not installed it opens the tool's
// store page instead, as the card's own button would.
function chipHtml(variant, number, text, key, s) {
  const tool = TOOLS.find((t) => t.key === key);
  const action = owns(s, tool) ? 'launch' : 'getTool';
  return '<button type="button" class="achip ' + variant + '" data-focus="chip-' + key + '"'
    + ' onclick="' + action + '(\'' + key + '\')">'
    + '<span class="big">' + number + '</span>' + text + '</button>';
}

function attentionHtml(s) {
  const overdue = count(s.overdue_count);
  const low = count(s.low_count);
  const out = count(s.out_count);
  const followups = count(s.followups_due);
  const chips = [];
  if (overdue !== 0) {
    chips.push(chipHtml('achip--alert', overdue, plural(overdue, ' overdue invoice'), 'invoice', s));
  }
  if (low !== 0 || out !== 0) {
    chips.push(chipHtml('achip--warn', low + out, ' low / out of stock', 'inventory', s));
  }
  if (followups !== 0) {
    chips.push(chipHtml('achip--warn', followups, plural(followups, ' follow-up') + ' due', 'crm', s));
  }
  if (!chips.length) return '';
  return '<h2 class="section-label">Needs attention</h2><div class="attn">' + chips.join('') + '</div>';
}

function cardHtml(tool, s) {
  const owned = owns(s, tool);
  // Five buttons read "Open"; the accessible name says which tool each one is for.
  const button = owned
    ? '<button type="button" class="tcard__btn btn-open" data-focus="open-' + tool.key + '"'
      + ' aria-label="Open ' + tool.name + '" onclick="launch(\'' + tool.key + '\')">Open</button>'
    : '<button type="button" class="tcard__btn btn-get" data-focus="get-' + tool.key + '"'
      + ' aria-label="Get ' + tool.name + ' · ' + tool.price + '" onclick="getTool(\'' + tool.key + '\')">Get it · '
      + tool.price + '</button>';
  return '<div class="' + (owned ? 'tcard' : 'tcard tcard--off') + '">'
    + '<div class="tcard__top"><div class="tcard__ic" aria-hidden="true">' + tool.ic + '</div>'
    + '<div><h3 class="tcard__nm">' + tool.name + '</h3>'
    + '<div class="tcard__stat">' + (owned ? tool.stat(s) + unreadTag(tool.statFields) : 'Not installed')
    + '</div></div></div>'
    + button + '</div>';
}

function toolsHtml(s) {
  return '<h2 class="section-label">Your tools</h2><div class="tools">'
    + TOOLS.map((tool) => cardHtml(tool, s)).join('') + '</div>';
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
  return '<div class="os"><div class="os__row"><h2 class="os__t" id="suite-title">Your business, in one system</h2>'
    + '<div class="os__c">' + active + '</div></div>'
    + '<div class="os__bar" role="progressbar" aria-labelledby="suite-title" aria-valuemin="0" aria-valuemax="5"'
    + ' aria-valuenow="' + value + '" aria-valuetext="' + active + '">'
    + '<div class="os__fill" style="width:' + fill + '%"></div></div>'
    + sell + '</div>';
}

// Each control is known by its tool and action (data-focus), so the same one
// takes the focus back after a redraw; the page stays where it was scrolled.
function render() {
  const content = document.getElementById('content');
  if (!content) return;
  const focused = document.activeElement;
  const focusKey = focused && content.contains(focused) ? focused.dataset.focus : undefined;
  const { scrollX, scrollY } = window;
  const s = summary;
  content.innerHTML = greetingHtml(s) + quickHtml(s) + noticeHtml() + pulseHtml(s) + attentionHtml(s)
    + toolsHtml(s) + suiteHtml(s);
  fitFigures();
  const again = focusKey && content.querySelector('[data-focus="' + focusKey + '"]');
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

// A desktop window has no Back / Reload menu; copying a figure works with Ctrl-C.
document.addEventListener('contextmenu', (event) => event.preventDefault());

window.addEventListener('resize', refitSoon);
window.addEventListener('focus', load);
load();
