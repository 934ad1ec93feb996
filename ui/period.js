// The period choice above the money: which period the tiles show, and what they
// are compared with.
import { COMPARISONS, isYearPeriod, PERIODS, state } from './state.js';

// One labelled radio group: arrow keys move the choice, and a screen reader says
// the group, the choice and its place. The inputs are drawn as segmented buttons.
function choiceHtml(name, legend, options, chosen) {
  return '<fieldset class="seg"><legend class="seg__l">' + legend + '</legend><div class="seg__row">'
    + options.map((option) => {
      const id = name + '-' + option.key;
      return '<input type="radio" class="seg__in" name="' + name + '" id="' + id + '" value="' + option.key + '"'
        + ' data-focus="' + id + '"' + (option.key === chosen ? ' checked' : '') + '>'
        + '<label class="seg__b" for="' + id + '">' + option.label + '</label>';
    }).join('') + '</div></fieldset>';
}

// For a whole year the previous period and the same time last year are the same
// span, so the page says what the year is compared with instead of offering a
// choice that changes nothing; the choice made for the other periods is kept.
export function periodChoiceHtml() {
  const compare = isYearPeriod()
    ? '<p class="seg seg--fixed"><span class="seg__l">Compare with</span>'
      + '<span class="seg__one">The year before</span>'
      + '<span class="seg__why">(for a year, the previous period and a year ago are the same)</span></p>'
    : choiceHtml('compare', 'Compare with', COMPARISONS, state.compareWith);
  return '<div class="periods" data-section="period">'
    + choiceHtml('period', 'Period', PERIODS, state.period) + compare + '</div>';
}
