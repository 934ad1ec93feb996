// The page's only way to the native side: one wrapper per bridge command, the
// loading of the snapshot (one read at a time), and the actions the buttons take.
import { bounded, greetWord, localDay } from './format.js';
import { isRecord, isTool, state, toolOf } from './state.js';
import { PASSING_CODES, showToast } from './notice.js';
import { refit, render, writeStamp } from './render.js';

const STORE_BASE = 'https://store.tallowby.com';

// How soon a figure held back by a lock, a busy database or a permission is read
// again, and again while that lasts: the page shows the true state within a
// read's time of this after the cause goes, and never reads more often.
export const RETRY_MS = 2000;

// The commands, or null outside the hub's window, where there is nothing to talk
// to. Results and rejections pass through untouched: the callers decide what a
// failure means for the user.
function makeBridge() {
  const core = window.tallowby && window.tallowby.core;
  const invoke = core && core.invoke;
  if (typeof invoke !== 'function') return null;
  return Object.freeze({
    getDashboard() {
      return invoke.call(core, 'get_dashboard');
    },
    openTool(tool) {
      return invoke.call(core, 'open_tool', { tool });
    },
    openUrl(url) {
      return invoke.call(core, 'open_url', { url });
    },
  });
}

export const bridge = makeBridge();

export function load() {
  return requestLoad(false);
}

// One load at a time. A press or a focus while one runs adds nothing: the load
// under way already reads the data as it is now. A change reported while it runs
// may have come after its read, so it earns exactly one more load afterwards.
export function requestLoad(changed) {
  if (state.inFlight) {
    if (changed) state.reloadAfter = true;
    return state.inFlight;
  }
  clearTimeout(state.retryTimer);
  state.retryTimer = null;
  setBusy(true);
  state.inFlight = loadOnce().finally(() => {
    state.inFlight = null;
    setBusy(false);
    if (state.reloadAfter) {
      state.reloadAfter = false;
      requestLoad(false);
    } else {
      retryIfPassing();
    }
  });
  return state.inFlight;
}

// A figure left unread by something that passes by itself is read again after
// RETRY_MS, and again after each read while it lasts, with no focus or change
// needed: the native side sees no change when a lock is let go.
function retryIfPassing() {
  if (!state.unread.some((entry) => PASSING_CODES.has(entry.code))) return;
  state.retryTimer = setTimeout(() => {
    state.retryTimer = null;
    requestLoad(false);
  }, RETRY_MS);
}

async function loadOnce() {
  state.loadedOn = localDay(new Date());
  let answer;
  let failure = null;
  try {
    answer = await bridge.getDashboard();
    if (!isRecord(answer) || !isRecord(answer.summary)) failure = new Error('the answer holds no snapshot');
  } catch (err) {
    failure = err;
  }
  if (failure !== null) console.error('Could not load the business snapshot:', failure);
  state.loadFailed = failure !== null;
  // A refusal from the native side is its own short text; anything else stays in the console.
  state.loadError = typeof failure === 'string' ? failure : null;
  // A re-read that gives the same answer as the one on screen draws nothing: while
  // a tool holds its lock the page reads every few seconds, and a redraw each time
  // would cost far more than the read. Only "Updated" moves on.
  const drawn = state.loadFailed ? null : JSON.stringify(answer);
  const same = drawn !== null && drawn === state.drawnAnswer && greetWord() === state.greetingShown;
  state.drawnAnswer = drawn;
  if (state.loadFailed) {
    state.summary = {};
    state.dashboard = {};
    state.unread = [];
    state.absent = [];
  } else {
    state.everLoaded = true;
    state.loadedAt = new Date();
    state.dashboard = answer;
    state.summary = answer.summary;
    state.unread = Array.isArray(answer.unread) ? answer.unread.filter(isRecord) : [];
    state.absent = Array.isArray(answer.absent) ? answer.absent.filter((key) => typeof key === 'string') : [];
    state.tools = Array.isArray(answer.tools) ? answer.tools.filter(isTool) : [];
    state.needs = isRecord(answer.needs) ? answer.needs : {};
    state.installed = state.summary;
  }
  // The same answer keeps its drawing, but the window may have been resized since:
  // its figures are fitted again at once, so none is left too wide for its box.
  if (same) refit();
  else render();
  writeStamp();
  if (state.recoveredPending) {
    state.recoveredPending = false;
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

// The launcher's refusal in words a person reads: its own fixed texts, or the
// system's message without the error number ("Permission denied (os error 13)"
// becomes "permission denied").
export function launchReason(err) {
  if (err === 'not_installed') return 'it isn\'t installed';
  if (err === 'unknown tool') return 'Tallowby can\'t find where your tools are kept';
  const text = typeof err === 'string'
    ? bounded(err).replace(/\s*\(os error -?\d+\)\s*$/, '').trim().replace(/\.$/, '') : '';
  if (!text) return 'it didn\'t start';
  // "Permission denied" reads on after the colon in lower case; "GTK" and the like stay.
  return /^\p{Lu}\p{Ll}/u.test(text) ? text[0].toLowerCase() + text.slice(1) : text;
}

// A tool takes a few seconds to show its window; a second press within this time
// is the same wish, and starts no second copy.
export const STARTING_MS = 5000;

// The toast names the tool as its card does and, when it does not start, says why.
export function launch(key) {
  const tool = toolOf(key);
  if (!tool) return;
  const name = bounded(tool.name);
  const now = performance.now();
  const last = state.startedAt.get(key);
  if (last !== undefined && now - last < STARTING_MS) {
    showToast(name + ' is starting…');
    return;
  }
  state.startedAt.set(key, now);
  // A failure thrown before a promise exists is handled like a refusal.
  new Promise((resolve) => resolve(bridge.openTool(key)))
    .then(
      () => showToast('Opening ' + name + '…'),
      (err) => {
        // It did not start, so a press now is a new try.
        state.startedAt.delete(key);
        console.error('Could not open ' + key + ':', err);
        showToast('Couldn\'t open ' + name + ': ' + launchReason(err), 'error');
      },
    );
}

// The page only ever hands the browser its own store's addresses: the store's
// base and a key from the tool table, never other text from the snapshot.
export function getTool(key) {
  const tool = toolOf(key);
  if (!tool) return;
  openStorePage(STORE_BASE + '/' + encodeURIComponent(tool.key) + '/');
}

export function getBundle() {
  openStorePage(STORE_BASE + '/bundle/');
}

// A store page that fails to open says so, as a tool that fails to start does;
// the console keeps the reason.
function openStorePage(url) {
  new Promise((resolve) => resolve(bridge.openUrl(url)))
    .catch((err) => {
      console.error('Could not open ' + url + ':', err);
      showToast('Could not open the store page', 'error');
    });
}
