// The foot of the page: the suite box (how many of the tools are installed, and
// the bundle while some are not) and the quiet line about slower updates.
import { count, countText, joinWords, plural } from './format.js';
import { state, toolName } from './state.js';

// The bar's fill is set through its style once drawn (placeSuite): the content
// policy refuses a style attribute in markup.
export function suiteHtml() {
  const all = state.tools.length;
  const n = count(state.installed.installed_count);
  const value = Number.isFinite(n) ? Math.min(all, Math.max(0, n)) : 0;
  const fill = all > 0 ? Math.round((value / all) * 100) : 0;
  const sell = n < all
    ? '<div class="os__sell"><div class="t">Complete your business OS<small>'
      + countText(all - n) + plural(all - n, ' more tool') + ' to unlock the full picture — save with the bundle.</small></div>'
      + '<button type="button" class="btn-bundle" data-focus="bundle" data-action="get-bundle">Get the bundle</button></div>'
    : '';
  // How many of the tools are installed, as the snapshot counts them: a tool can be
  // installed with nothing in it yet, so this says nothing about which hold data.
  const active = countText(n) + ' of ' + countText(all) + ' tools installed';
  return '<div class="os" data-section="suite"><div class="os__row">'
    + '<h2 class="os__t" id="suite-title">Your business, in one system</h2>'
    + '<div class="os__c">' + active + '</div></div>'
    + '<div class="os__bar" role="progressbar" aria-labelledby="suite-title" aria-valuemin="0" aria-valuemax="' + all + '"'
    + ' aria-valuenow="' + value + '" aria-valuetext="' + active + '">'
    + '<div class="os__fill" data-fill="' + fill + '"></div></div>'
    + sell + '</div>';
}

export function placeSuite(root) {
  for (const el of root.querySelectorAll('.os__fill[data-fill]')) el.style.width = el.dataset.fill + '%';
}

// Tools whose changes come by a periodic check: said once, quietly.
export function watchingHtml() {
  const names = state.slower.filter((key) => state.tools.some((tool) => tool.key === key)).map(toolName);
  if (!names.length) return '';
  return '<p class="watching">Changes made in ' + joinWords(names) + ' may take a few seconds to show here.</p>';
}
