// The page's own keys: F5 and Ctrl+R refresh as the refresh button does (one read,
// waiting for a read under way rather than adding one), and Ctrl+P prints the page
// through the engine's own print dialog. Each is kept from the engine, whose default
// would reload the whole page or print in a way of its own. The window's keys
// (Ctrl+W, Ctrl+Q) never reach the page: the native side takes them first.
import { bridge, load } from './bridge.js';
import { dismissToast } from './notice.js';

// The key's Latin letter in lower case, or ''. On a layout without Latin letters the
// key's place stands for it, so Ctrl with the key marked R refreshes there too.
function letterOf(event) {
  const key = event.key.length === 1 ? event.key.toLowerCase() : '';
  if (key >= 'a' && key <= 'z') return key;
  return /^Key[A-Z]$/.test(event.code) ? event.code.slice(3).toLowerCase() : '';
}

function refresh() {
  // As a press of the button: an error on screen goes with it.
  dismissToast();
  load();
}

function actionFor(event) {
  if (event.altKey || event.metaKey || event.shiftKey) return null;
  if (!event.ctrlKey) return event.key === 'F5' ? refresh : null;
  const letter = letterOf(event);
  if (letter === 'r') return refresh;
  if (letter === 'p') return () => window.print();
  return null;
}

function onKey(event) {
  // A key a control of the page has already used stays that control's.
  if (event.defaultPrevented) return;
  const act = actionFor(event);
  if (!act) return;
  event.preventDefault();
  // A held key repeats: it refreshes or prints once.
  if (!event.repeat) act();
}

if (bridge !== null) document.addEventListener('keydown', onKey);
