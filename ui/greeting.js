// The top of the content area: the greeting with its one status line, the
// quick-create buttons, and what stands in place of the figures before there are
// any (the welcome, or "Getting started" when the tools hold nothing yet).
import { avatarLetter, bounded, count, countText, greetWord, joinWords, plural, shown } from './format.js';
import { needOf, owns, state, stateOf, unusedTools } from './state.js';

function statusHtml(s) {
  const parts = [];
  if (state.loadFailed || state.unread.length) parts.push('Some figures couldn\'t be read');
  const overdue = stateOf(needOf('overdue')) === 'known' ? count(s.overdue_count) : 0;
  const followups = stateOf(needOf('followups')) === 'known' ? count(s.followups_due) : 0;
  const stockAlerts = stateOf(needOf('stock')) === 'known' ? count(s.low_count) + count(s.out_count) : 0;
  if (overdue !== 0) {
    parts.push('<span class="status__overdue">' + countText(overdue) + plural(overdue, ' overdue invoice') + '</span>');
  }
  if (followups !== 0) parts.push(countText(followups) + plural(followups, ' follow-up') + ' due');
  if (stockAlerts !== 0) parts.push(countText(stockAlerts) + plural(stockAlerts, ' stock alert'));
  let text = parts.join(' · ');
  if (!parts.length) {
    const unused = unusedTools();
    text = unused.length
      ? 'Nothing tracked yet in ' + joinWords(unused.map((tool) => shown(tool.name))) + ' — start with '
        + joinWords(unused.map((tool) => '“' + shown(tool.create) + '”'), ' or ') + ' below.'
      : 'You\'re all caught up — nice work.';
  }
  const classes = overdue > 0 ? 'status alert' : 'status';
  return '<div class="' + classes + '">' + text + '</div>';
}

export function greetingHtml(s, firstRun) {
  const name = bounded(s.business_name);
  // A letter or digit, never a bracket or a quote the name happens to start with.
  const letter = shown(avatarLetter(name));
  const status = firstRun
    ? '<div class="status">Welcome to Tallowby — your whole business on one page.</div>'
    : statusHtml(s);
  state.greetingShown = greetWord();
  return '<div class="greet-row">'
    + '<div class="tb-logo" aria-hidden="true">' + letter + '</div>'
    + '<div class="greet"><h1>' + state.greetingShown + (name === '' ? '' : ', ' + shown(name)) + '</h1>'
    + status + '</div>'
    + '</div>';
}

export function welcomeHtml() {
  return '<section class="welcome" aria-labelledby="welcome-title">'
    + '<h2 class="welcome__t" id="welcome-title">Your business at a glance</h2>'
    + '<p>Tallowby brings together what the Tallowby tools know: the money in and out this month, '
    + 'profit, unpaid and overdue invoices, open quotes, stock that runs low and the customers to call back. '
    + 'It only reads their data and never changes it.</p>'
    + '<p>Get a tool below to begin; its figures show here as soon as it holds data.</p>'
    + '</section>';
}

// A first run with tools installed and nothing saved in any of them: one block
// saying where to begin, in place of money tiles that could only say "not tracked".
export function gettingStartedHtml() {
  const unused = unusedTools();
  return '<h2 class="section-label">Money pulse</h2>'
    + '<section class="welcome start" aria-labelledby="start-title">'
    + '<h3 class="welcome__t" id="start-title">Getting started</h3>'
    + '<p>Nothing is saved in your tools yet, so there is no money to show. Start with '
    + joinWords(unused.map((tool) => '“' + shown(tool.create) + '” in ' + shown(tool.name)), ' or ')
    + ': profit, money in, spent and what is outstanding show here as soon as a tool holds data.</p>'
    + '</section>';
}

export function quickHtml() {
  const pills = state.tools.filter(owns).map((tool) =>
    '<button type="button" class="qpill" data-focus="pill-' + tool.key + '" data-action="launch" data-tool="'
    + tool.key + '"><span class="plus" aria-hidden="true">+</span> ' + shown(tool.create) + '</button>');
  return pills.length ? '<div class="quick" data-section="quick">' + pills.join('') + '</div>' : '';
}
