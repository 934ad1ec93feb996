// What the page says beside its figures: the notice above the content (what
// couldn't be read and what to do), the marks of a figure that is not a fact, and
// the toast after an action.
import { bounded, esc, joinWords, shown } from './format.js';
import { isRecord, state, toolName } from './state.js';

const TOAST_MS = 2200;
// How long the toast takes to fade (the stylesheet's transition); its text is
// cleared after that so a faded message is not read out again.
const TOAST_FADE_MS = 200;

// The codes of an unread entry whose cause passes by itself (a lock, a busy
// database, a permission put back): the page reads such a figure again on its own.
export const PASSING_CODES = new Set(['busy', 'no_permission', 'cant_open']);

// What the owner can do about a database that could not be read, by the stable
// code the native side gives beside its words; the words themselves are shown as given.
const ADVICE = {
  busy: () => 'The figures come back once the other program has finished with it.',
  no_permission: () => 'Check that your user account may read this file and its folder.',
  folder_not_writable: () => 'Check that your user account may write to the file\'s folder.',
  disk_error: () => 'Check the disk the file is on.',
  no_memory: () => 'Close some programs and the figures come back.',
  // A large file on a busy or slow disk: nothing says it is damaged.
  too_slow: () => 'A large file can take longer than Tallowby waits: try Refresh when the computer is less busy.',
};

function nextStep(entry) {
  const advice = Object.hasOwn(ADVICE, entry.code) ? ADVICE[entry.code] : null;
  if (advice) return advice();
  return 'Open ' + toolName(entry.tool) + ' to check its data; if it can\'t read it either, restore the file from a backup.';
}

// A path breaks only between folders: each folder's name, with the separator
// after it, is one box that moves to the next line whole.
function pathHtml(path) {
  return bounded(path).split(/(?<=[\\/])/).map((part) => '<span class="notice__part">' + esc(part) + '</span>')
    .join('<wbr>');
}

function unreadNoticeHtml(entry) {
  const reason = shown(entry.reason);
  const file = typeof entry.file === 'string' && entry.file !== ''
    ? ' The file: <span class="notice__file">' + pathHtml(entry.file) + '</span>.' : '';
  return '<p>' + toolName(entry.tool) + ' data couldn\'t be read' + (reason ? ': ' + reason : '') + '.'
    + file + ' ' + nextStep(entry) + ' Tallowby only reads this file and never changes it.</p>';
}

// Which tools keep which currency, when they do not all keep the same.
function currenciesNoticeHtml() {
  const currencies = state.dashboard.currencies;
  const own = isRecord(currencies) ? Object.entries(currencies) : [];
  if (new Set(own.map(([, code]) => code)).size < 2) return '';
  const kept = own.map(([key, code]) => toolName(key) + ' in ' + shown(code));
  return '<p>Your tools keep different currencies: ' + joinWords(kept) + '. Each figure is shown in its own '
    + 'tool\'s currency, and figures in different currencies are never added up or compared.</p>';
}

export function noticeHtml() {
  if (state.loadFailed) {
    const why = shown(state.loadError);
    return '<p>Your business data couldn\'t be read' + (why ? ': ' + why : '') + '</p>';
  }
  return state.unread.map(unreadNoticeHtml).join('') + currenciesNoticeHtml();
}

// The notice lives outside the redrawn area and is only written when its text
// changes, so a screen reader announces it when it appears or changes, not on every load.
export function writeNotice() {
  const notice = document.getElementById('notice');
  if (!notice) return;
  const html = noticeHtml();
  if (notice.innerHTML !== html) notice.innerHTML = html;
}

export const MISSING_WORDS = { unread: 'not read', absent: 'not tracked', mixed: 'mixed currencies' };

// A figure that is not a fact: a dash where the amount would be, and the words
// that say why, visible to everyone (the dash itself is not read out).
export function missingHtml(figureState) {
  return '<span class="dash" aria-hidden="true">—</span> <span class="why why--' + figureState + '">'
    + MISSING_WORDS[figureState] + '</span>';
}

// The toast is a polite live region: a screen reader announces each message, and
// it goes by itself. An error goes to the alert beside it instead, which a screen
// reader announces at once and which stays until the owner's next action or its
// close button: a reason read in two seconds is a reason missed.
export function showToast(m, kind = 'info') {
  if (kind === 'error') {
    showAlert(m);
    return;
  }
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

function showAlert(m) {
  const alert = document.getElementById('alert');
  if (!alert) return;
  const message = document.createElement('p');
  message.textContent = m;
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'toast__close';
  close.dataset.action = 'dismiss-toast';
  close.textContent = 'Close';
  alert.replaceChildren(message, close);
  alert.classList.add('show');
}

// Takes an error off the screen: the owner closed it or went on to something else.
export function dismissToast() {
  const alert = document.getElementById('alert');
  if (!alert || !alert.firstChild) return;
  const hadFocus = alert.contains(document.activeElement);
  alert.classList.remove('show');
  alert.replaceChildren();
  // The close button is gone; the focus goes to the refresh button beside it, not to the page body.
  if (hadFocus) document.getElementById('refresh')?.focus();
}
