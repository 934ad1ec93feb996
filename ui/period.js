// The period choice above the money: which period the tiles show, and what they
// are compared with.
import { COMPARISONS, PERIODS, state } from './state.js';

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

export function periodChoiceHtml() {
  return '<div class="periods" data-section="period">'
    + choiceHtml('period', 'Period', PERIODS, state.period)
    + choiceHtml('compare', 'Compare with', COMPARISONS.map((c) => ({ ...c, label: c.label[0].toLowerCase() + c.label.slice(1) })),
      state.compareWith)
    + '</div>';
}
