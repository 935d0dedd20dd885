// The tabs over the library's folders: live drafts, packages, and what was archived or trashed.
import { el } from '../dom.js';

const TABS = [['drafts', 'Drafts'], ['packages', 'Packages'], ['archive', 'Archive'], ['trash', 'Trash']];

export function libraryTabs(current) {
  return el('nav', { class: 'tabs', 'aria-label': 'Library folders' },
    TABS.map(([id, text]) => el('a', { href: `#drafts/${id}`, class: 'tab', 'aria-current': current === id ? 'page' : null, text })));
}
