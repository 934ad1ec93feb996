// Redraws the whole content area from the state, keeping the scroll position
// and the focus, and writes the "Updated" stamp.
import { bounded, LOCALE, localDay } from './format.js';
import { isFirstRun, nothingSaved, state } from './state.js';
import { writeNotice } from './notice.js';
import { gettingStartedHtml, greetingHtml, quickHtml, welcomeHtml } from './greeting.js';
import { pulseHtml } from './pulse.js';
import { attentionHtml } from './attention.js';
import { toolsHtml } from './tools.js';
import { placeSuite, suiteHtml, watchingHtml } from './suite.js';
import { chartHtml, fitAmounts, placeChart } from './chart.js';
import { comingInHtml, placeComingIn } from './coming_in.js';
import { focusBefore, restoreFocus } from './focus.js';

// Money figures shrink to fit their tile on one line, down to this size.
const FIGURE_MIN_PX = 10;

// The page stays where it was scrolled, and the focus stays on the page. Before
// any successful load the page knows no tools, so it draws no cards.
export function render() {
  const content = document.getElementById('content');
  if (!content) return;
  const before = focusBefore(content);
  const { scrollX, scrollY } = window;
  const s = state.summary;
  const firstRun = isFirstRun();
  writeNotice();
  content.innerHTML = greetingHtml(s, firstRun) + (state.loadFailed ? '' : quickHtml())
    + (firstRun ? welcomeHtml() : (nothingSaved() ? gettingStartedHtml() : pulseHtml(s) + comingInHtml() + chartHtml()) + attentionHtml(s))
    + (state.everLoaded ? toolsHtml(s, firstRun) + suiteHtml() + watchingHtml() : '');
  writePrinted();
  placeChart(content);
  placeComingIn(content);
  placeSuite(content);
  fitFigures();
  fitAmounts();
  restoreFocus(content, before);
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

// Fits the figures to the boxes they have now, without drawing anything again.
export function refit() {
  fitFigures();
  fitAmounts();
}

// A resize refits the figures once per frame, however many resize events it sends.
export function refitSoon() {
  if (state.fitPending) return;
  state.fitPending = true;
  requestAnimationFrame(() => {
    state.fitPending = false;
    fitFigures();
    fitAmounts();
  });
}

// "Updated" and the time of the last load; the date as well once that was not today.
export function writeStamp() {
  const stamp = document.getElementById('updated');
  if (!stamp) return;
  let text = 'Not updated';
  if (!state.loadFailed && state.loadedAt) {
    const options = localDay(state.loadedAt) === localDay(new Date())
      ? { timeStyle: 'short' } : { dateStyle: 'medium', timeStyle: 'short' };
    text = 'Updated ' + state.loadedAt.toLocaleString(LOCALE, options);
  }
  if (stamp.textContent !== text) stamp.textContent = text;
}

// The line only paper shows, above the figures: the business and when it was printed.
export function writePrinted() {
  const printed = document.getElementById('printed');
  if (!printed) return;
  const name = bounded(state.summary.business_name);
  const when = new Date().toLocaleString(LOCALE, { dateStyle: 'long', timeStyle: 'short' });
  const text = (name ? name + ' · ' : '') + 'Printed ' + when;
  if (printed.textContent !== text) printed.textContent = text;
}
