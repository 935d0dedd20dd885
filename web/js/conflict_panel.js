// Both versions of a draft that changed while it was being edited, and the three ways out:
// keep mine, take the file's, or merge by hand. Sections that jobs appended to the file meanwhile
// are added to "mine" and to the merge, so they are never lost.
import { button, el, field } from './dom.js';
import { mineWithTheirSections, sectionsOnlyIn } from './merge.js';

export function conflictPanel({ mine, current, keep, takeTheirs }) {
  const theirs = current?.content ?? null;
  const added = theirs === null ? [] : sectionsOnlyIn(theirs, mine);
  const merged = el('textarea', { name: 'merged', rows: 14, class: 'markdown', value: theirs === null ? mine : mineWithTheirSections(mine, theirs) });
  const mergeBox = el('div', { class: 'merge-box', hidden: true },
    field('Merged text', merged, 'Edit until it holds what you want to keep, then save it.'),
    button('Save merged text', () => keep(merged.value)));
  const version = (title, body) => el('div', { class: 'version' }, el('h4', { text: title }), el('pre', { class: 'markdown', text: body }));
  return el('section', { class: 'conflict-panel note note-warning', 'aria-labelledby': 'conflict-title' },
    el('h3', { id: 'conflict-title', tabindex: -1, text: 'This draft changed since you opened it' }),
    el('p', {
      text: theirs === null
        ? 'The file is no longer in the drafts (moved to the trash or the archive, or renamed). Keeping your version writes it back.'
        : 'Another tab, device or job saved a newer version. Nothing was overwritten. Choose what to keep.',
    }),
    added.length ? el('p', { class: 'small', text: `Added to the file meanwhile and kept when you keep yours: ${added.map((s) => s.split('\n')[0].slice(3)).join(', ')}.` }) : null,
    el('div', { class: 'versions' }, version('Your version', mine), theirs === null ? null : version('Version in the file', theirs)),
    el('div', { class: 'row' },
      button('Keep mine', () => keep(theirs === null ? mine : mineWithTheirSections(mine, theirs))),
      theirs === null ? null : button('Take theirs', () => takeTheirs(), { class: 'secondary' }),
      theirs === null ? null : button('Merge by hand', (event) => {
        mergeBox.hidden = false;
        event.currentTarget.setAttribute('aria-expanded', 'true');
        merged.focus();
      }, { class: 'secondary', 'aria-expanded': 'false' })),
    mergeBox);
}
