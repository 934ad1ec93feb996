// The page's entry: attaches every listener and starts the first load. No markup
// carries a handler; buttons name their action in data-action and this one
// listener acts on them.
import { greetWord, localDay } from './format.js';
import { COMPARISONS, isRecord, PERIODS, state } from './state.js';
import { dismissToast } from './notice.js';
import { bridge, getBundle, getTool, launch, load, requestLoad } from './bridge.js';
import { installFocusAndKeys } from './focus.js';
import { refitSoon, render, writePrinted, writeStamp } from './render.js';
import './keys.js';

// A focus event this soon after the last activation, with no blur between, is
// the same activation: WebKitGTK sends two focus events per activation, 0–2 ms apart.
const ACTIVATION_MS = 1000;
// How often the page looks at the clock for a new day (and a new greeting): a
// date change shows within a minute even where timers run late.
const CLOCK_CHECK_MS = 15000;

const ACTIONS = {
  refresh: () => load(),
  launch: (key) => launch(key),
  'get-tool': (key) => getTool(key),
  'get-bundle': () => getBundle(),
  'dismiss-toast': () => {},
  print: () => window.print(),
};

function onClick(event) {
  const target = event.target instanceof Element ? event.target.closest('[data-action]') : null;
  if (!target || !Object.hasOwn(ACTIONS, target.dataset.action)) return;
  // An error stays on screen until the owner does something next (or closes it).
  dismissToast();
  ACTIONS[target.dataset.action](target.dataset.tool);
}

// The period and what it is compared with: the choice redraws the money at once
// and lasts while the window is open. Only the page's own keys are taken.
function onChoice(event) {
  const input = event.target;
  if (!(input instanceof HTMLInputElement) || input.type !== 'radio') return;
  if (input.name === 'period' && PERIODS.some((p) => p.key === input.value)) state.period = input.value;
  else if (input.name === 'compare' && COMPARISONS.some((c) => c.key === input.value)) state.compareWith = input.value;
  else return;
  dismissToast();
  render();
}

// Nothing dragged in from outside is taken: no drop navigates the page, runs an
// address or reaches a command. Caught on the way down, before anything else sees it.
function refuseDrag(event) {
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
}

// The day turns while the window stays open: a new local date (midnight, a changed
// time zone, a wake from sleep) loads the new day's figures; a new hour only
// redraws the greeting. Looking at the clock reads no database.
function checkClock() {
  if (state.loadedOn !== null && localDay(new Date()) !== state.loadedOn) {
    load();
    return;
  }
  if (state.greetingShown !== null && greetWord() !== state.greetingShown) render();
  writeStamp();
}

function onFocus() {
  const now = performance.now();
  if (!state.blurredSinceActivation && now - state.lastActivation < ACTIVATION_MS) return;
  state.blurredSinceActivation = false;
  state.lastActivation = now;
  load();
}

// The native side says which tools' changes come by a periodic check; the page
// says so quietly at the foot of the page, but only when that is a problem: where
// the system's usual way is to look every few seconds ("usual": "look", as on
// Windows), every tool is looked at so and nothing is slower than usual.
function onWatching(event) {
  const detail = event.detail;
  const usualLook = isRecord(detail) && detail.usual === 'look';
  state.slower = isRecord(detail) && Array.isArray(detail.slower) && !usualLook
    ? detail.slower.filter((key) => typeof key === 'string') : [];
  if (state.everLoaded) render();
}

// Outside the hub's window there is nothing to talk to, so the page says so in
// place of everything else.
function showMissingBridge() {
  const message = document.createElement('div');
  message.style.padding = '40px';
  message.style.fontFamily = 'sans-serif';
  message.style.color = '#b91c1c';
  message.textContent = 'This app must run inside the Tallowby desktop window.';
  document.body.replaceChildren(message);
}

for (const type of ['dragenter', 'dragover', 'drop']) {
  document.addEventListener(type, refuseDrag, true);
}

if (bridge === null) {
  showMissingBridge();
} else {
  document.addEventListener('click', onClick);
  document.addEventListener('change', onChoice);
  installFocusAndKeys();
  window.addEventListener('resize', refitSoon);
  // Paper says when it was printed, to the minute.
  window.addEventListener('beforeprint', writePrinted);
  window.addEventListener('blur', () => { state.blurredSinceActivation = true; });
  window.addEventListener('focus', onFocus);
  // The native side says a tool's files changed; the page shows it without waiting for a focus.
  window.addEventListener('tallowby:changed', () => requestLoad(true));
  window.addEventListener('tallowby:watching', onWatching);
  setInterval(checkClock, CLOCK_CHECK_MS);
  // The first load stands for the window's first activation.
  state.lastActivation = performance.now();
  load();
}
