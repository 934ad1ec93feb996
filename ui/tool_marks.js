// What the page itself adds to the hub's table of tools: each tool's icon and the
// note after a card's figure. Everything else about the tools (names, prices, stat
// lines, what each figure needs) comes with the snapshot. Nothing here reads the
// page's state, so the page tests take these from here rather than keep a copy.
import { bounded, shown } from './format.js';

// A tool without an icon here shows the first letter of its name.
const ICONS = new Map([
  ['invoice', '📄'], ['quotes', '✓'], ['inventory', '📦'], ['crm', '🤝'], ['expenses', '$'],
]);

export function iconOf(tool) {
  if (ICONS.has(tool.key)) return ICONS.get(tool.key);
  const first = Array.from(bounded(tool.name ?? tool.key))[0] ?? '';
  return shown(first.toUpperCase() || '•');
}

// What a card's figure counts, where its words alone would leave it open: stock is
// valued at what it cost, not at what it sells for.
export const STAT_NOTES = new Map([['stock_value', 'at cost']]);
