// Focus and keys: the focus survives a redraw, stays clear of the sticky bar,
// and Tab goes round the page as in a dialog.
import { state } from './state.js';

// Where the focus was before a redraw. Each control is known by its tool and
// action (data-focus) and belongs to a section (data-section); its place among
// that section's controls tells which one is nearest if it is gone.
export function focusBefore(content) {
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

// Gives the focus back after a redraw without scrolling the page.
export function restoreFocus(content, before) {
  const again = before && focusTarget(content, before);
  if (!again) return;
  state.restoringFocus = true;
  again.focus({ preventScroll: true });
  state.restoringFocus = false;
}

// Tabbing upward while scrolled must not leave the focused control under the
// sticky bar. scroll-padding-top covers engines that honour it; this covers the rest.
function keepClearOfBar(target) {
  const bar = document.querySelector('.topbar');
  if (!bar || !(target instanceof Element) || bar.contains(target)) return;
  const hidden = bar.getBoundingClientRect().bottom + 8 - target.getBoundingClientRect().top;
  if (hidden > 0) window.scrollBy(0, -hidden);
}

// The page is the whole window: Tab from its last control goes on to its first,
// and Shift-Tab from the first to the last, as in a dialog. Otherwise the focus
// would leave the page for one stop where nothing on screen shows it.
// WebKitGTK names Shift-Tab (GDK's ISO_Left_Tab) "Unidentified"; its key code is still the Tab key's.
function wrapTab(event) {
  if ((event.key !== 'Tab' && event.keyCode !== 9) || event.altKey || event.ctrlKey || event.metaKey) return;
  const stops = [...document.querySelectorAll('button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])')]
    .filter((el) => el.getClientRects().length);
  if (!stops.length) return;
  const [from, to] = event.shiftKey ? [stops[0], stops[stops.length - 1]] : [stops[stops.length - 1], stops[0]];
  if (document.activeElement !== from) return;
  event.preventDefault();
  to.focus();
}

export function installFocusAndKeys() {
  document.addEventListener('focusin', (event) => {
    if (state.restoringFocus) return;
    const target = event.target;
    requestAnimationFrame(() => keepClearOfBar(target));
  });
  document.addEventListener('keydown', wrapTab);
  // A desktop window has no Back / Reload menu; copying a figure works with Ctrl-C.
  document.addEventListener('contextmenu', (event) => event.preventDefault());
}
