// The tool cards: each tool's icon, name, one figure and the button that opens
// it or its store page.
import { count, countText, moneyHtml, shown, shownAttr } from './format.js';
import { currencyOf, isRecord, owns, state, stateOf } from './state.js';
import { missingHtml } from './notice.js';
import { iconOf, STAT_NOTES } from './tool_marks.js';

// The button that acts for a tool: starts it when it is installed, else opens
// its store page.
export function toolAction(tool) {
  return 'data-action="' + (owns(tool) ? 'launch' : 'get-tool') + '" data-tool="' + tool.key + '"';
}

// A card's stat line: its one figure, in its tool's currency when it is money.
function statHtml(tool, s) {
  const stat = isRecord(tool.stat) ? tool.stat : {};
  const pairs = [[tool.key, stat.field]];
  const figureState = stateOf(pairs);
  if (figureState !== 'known') return missingHtml(figureState);
  const value = Object.hasOwn(s, stat.field) ? s[stat.field] : undefined;
  if (value === null) return missingHtml('unread');
  const note = STAT_NOTES.has(stat.field) ? ' ' + STAT_NOTES.get(stat.field) : '';
  return (stat.money === true ? moneyHtml(value, currencyOf(pairs)) : countText(count(value))) + ' ' + shown(stat.words) + note;
}

function cardHtml(tool, s, firstRun) {
  const owned = owns(tool);
  // The buttons read "Open" and "Get it · $99"; the accessible name starts with
  // those words (so voice control finds the button by them) and says which tool.
  const button = owned
    ? '<button type="button" class="tcard__btn btn-open" data-focus="open-' + tool.key + '" ' + toolAction(tool)
      + ' aria-label="Open ' + shownAttr(tool.name) + '">Open</button>'
    : '<button type="button" class="tcard__btn btn-get" data-focus="get-' + tool.key + '" ' + toolAction(tool)
      + ' aria-label="Get it · ' + shownAttr(tool.price) + ', ' + shownAttr(tool.name) + '">Get it · '
      + shown(tool.price) + '</button>';
  let stat = 'Not installed';
  if (state.loadFailed) {
    // Nothing was read: whether the tool is there is as unknown as its figure.
    stat = missingHtml('unread');
  } else if (firstRun) {
    stat = shown(tool.about);
  } else if (owned) {
    stat = statHtml(tool, s);
  }
  return '<div class="' + (owned ? 'tcard' : 'tcard tcard--off') + '">'
    + '<div class="tcard__top"><div class="tcard__ic" aria-hidden="true">' + iconOf(tool) + '</div>'
    + '<div><h3 class="tcard__nm">' + shown(tool.name) + '</h3>'
    + '<div class="tcard__stat">' + stat + '</div></div></div>'
    + button + '</div>';
}

export function toolsHtml(s, firstRun) {
  return '<h2 class="section-label" id="tools-title">Your tools</h2><div class="tools" data-section="tools">'
    + state.tools.map((tool) => cardHtml(tool, s, firstRun)).join('') + '</div>';
}
