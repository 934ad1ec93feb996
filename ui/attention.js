// What needs attention: one chip per kind of work waiting, each starting the tool
// its figure comes from.
import { count, countText, moneyHtml, plural } from './format.js';
import { currencyOf, needOf, state, stateOf } from './state.js';
import { toolAction } from './tools.js';

// What follows the overdue count ("2 overdue · $1,234.00 · oldest 17 days late"):
// the amount and the oldest age, each left out when the native side did not say
// it. An age that is not a whole number of days, or is below zero (a due date
// that is not a real day), is left out rather than shown wrong.
export function overdueDetail() {
  const parts = [];
  const totalNeeds = needOf('overdue_total');
  if (stateOf(totalNeeds) !== 'known') parts.push('amount not read');
  else if (state.dashboard.overdue_total !== undefined) {
    parts.push(moneyHtml(state.dashboard.overdue_total, currencyOf(totalNeeds)));
  }
  const days = state.dashboard.oldest_overdue_days;
  if (stateOf(needOf('oldest_overdue')) === 'known' && Number.isInteger(days) && days >= 0) {
    parts.push('oldest ' + countText(days) + plural(days, ' day') + ' late');
  }
  return parts.map((part) => ' · ' + part).join('');
}

// A chip starts the tool its figure comes from; when that tool is not installed
// it opens the tool's store page instead, as the card's own button would.
function chipHtml(variant, figure, number, text) {
  const [pair] = needOf(figure);
  const key = pair ? pair[0] : '';
  const tool = state.tools.find((t) => t.key === key);
  if (!tool) return '';
  return '<button type="button" class="achip ' + variant + '" data-focus="chip-' + figure + '" ' + toolAction(tool) + '>'
    + '<span class="big">' + countText(number) + '</span>' + text + '</button>';
}

export function attentionHtml(s) {
  const known = (figure) => stateOf(needOf(figure)) === 'known';
  const overdue = known('overdue') ? count(s.overdue_count) : 0;
  const low = known('stock') ? count(s.low_count) : 0;
  const out = known('stock') ? count(s.out_count) : 0;
  const followups = known('followups') ? count(s.followups_due) : 0;
  const dueSoon = known('due_soon') ? count(state.dashboard.due_soon_count) : 0;
  const chips = [];
  if (overdue !== 0) {
    chips.push(chipHtml('achip--alert', 'overdue', overdue, plural(overdue, ' overdue invoice') + overdueDetail()));
  }
  if (dueSoon > 0) {
    chips.push(chipHtml('achip--due', 'due_soon', dueSoon, plural(dueSoon, ' invoice') + ' due in the next 7 days · '
      + moneyHtml(state.dashboard.due_soon_total, currencyOf(needOf('due_soon')))));
  }
  if (low !== 0 || out !== 0) {
    chips.push(chipHtml('achip--warn', 'stock', low + out, ' low / out of stock · ' + countText(low) + ' low · ' + countText(out) + ' out'));
  }
  if (followups !== 0) {
    chips.push(chipHtml('achip--warn', 'followups', followups, plural(followups, ' follow-up') + ' due'));
  }
  const drawn = chips.filter(Boolean);
  if (!drawn.length) return '';
  return '<h2 class="section-label">Needs attention</h2><div class="attn" data-section="attn">'
    + drawn.join('') + '</div>';
}
