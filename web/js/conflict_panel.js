// A draft that changed on both sides at the same places while it was being edited: each such place
// shown with both versions marked against the text the editor started from, a choice per place,
// and the ways out: save with the choices, keep mine at every place, take the file's version (the
// user's text is set aside, to be restored), or merge by hand. Everything changed on one side
// only is already in the merge.
import { button, el, field } from './dom.js';
import { lineDiff, mergeSummary, mergedText } from './merge3.js';

const CHOICES = [['both', 'Both (the file\u2019s lines first)'], ['mine', 'Mine'], ['theirs', 'The file\u2019s']];
let panels = 0;

// One side of a conflicting place, line by line against the base: added and removed lines marked
// for the eye and named for screen readers. The box scrolls by itself, so it takes the focus.
function versionBox(title, baseLines, sideLines, label) {
  const rows = lineDiff(baseLines.join('\n'), sideLines.join('\n')).map(({ kind, line }) => {
    if (kind === 'same') return el('div', { class: 'diff-line' }, line || '\u00a0');
    const tag = kind === 'added' ? 'ins' : 'del';
    return el(tag, { class: `diff-line diff-${kind}` },
      el('span', { class: 'sr-only', text: kind === 'added' ? 'Added: ' : 'Removed: ' }), line || '\u00a0');
  });
  return el('div', { class: 'version' }, el('h5', { text: title }),
    el('div', { class: 'diff-box markdown', tabindex: 0, role: 'region', 'aria-label': label },
      rows.length ? rows : el('p', { class: 'muted small', text: 'Nothing: these lines were removed.' })));
}

// The lines a merged place has in the user's text.
function linesInMine(chunk) {
  if (chunk.kind === 'theirs') return chunk.base;
  return chunk.mine ?? chunk.lines;
}

function summaryText(result) {
  const summary = mergeSummary(result);
  const parts = [];
  if (summary.mine) parts.push(`your changes at ${summary.mine} place${summary.mine === 1 ? '' : 's'}`);
  if (summary.theirs) {
    const sections = summary.theirSections.length ? ` (${summary.theirSections.join(', ')})` : '';
    parts.push(`the file\u2019s changes at ${summary.theirs} place${summary.theirs === 1 ? '' : 's'}${sections}`);
  }
  const merged = parts.length ? `Already merged: ${parts.join(' and ')}. ` : '';
  const twice = summary.headingsTwice.length
    ? ` Both versions have a section ${summary.headingsTwice.map((h) => `\u201c${h}\u201d`).join(', ')}: both are kept.` : '';
  return `${merged}Changed on both sides: ${result.conflicts} place${result.conflicts === 1 ? '' : 's'}; choose what to keep at each.${twice}`;
}

// `result`: the three-way merge of the base, `mine` and `current.content`; `keep(text)` saves a
// text over the current version, `takeTheirs()` shows the file's version.
export function conflictPanel({ mine, current, result, keep, takeTheirs }) {
  const id = ++panels;
  const titleId = `conflict-title-${id}`;
  const title = el('h3', { id: titleId, tabindex: -1, text: 'This draft changed since you opened it' });
  if (!current) {
    return el('section', { class: 'conflict-panel note note-warning', 'aria-labelledby': titleId }, title,
      el('p', { text: 'The file is no longer in the drafts (moved to the trash or the archive, or renamed). Keeping your version writes it back.' }),
      el('div', { class: 'row' }, button('Keep mine', () => keep(mine))));
  }
  const choices = [];
  const places = [];
  let lineInMine = 1;
  for (const chunk of result.chunks) {
    if (chunk.kind !== 'conflict') {
      lineInMine += linesInMine(chunk).length;
      continue;
    }
    const k = places.length;
    choices.push('both');
    const name = `conflict-${id}-${k}`;
    const radios = CHOICES.map(([value, text]) => {
      const input = el('input', { type: 'radio', name, value, checked: value === 'both', onchange: () => { choices[k] = value; } });
      return el('label', { class: 'choice' }, input, ` ${text}`);
    });
    const where = `Place ${k + 1} of ${result.conflicts}, at line ${lineInMine} of your text`;
    places.push(el('fieldset', { class: 'conflict-place' },
      el('legend', { text: where }),
      el('div', { class: 'versions' },
        versionBox('Your version', chunk.base, chunk.mine, `Your version, place ${k + 1}`),
        versionBox('Version in the file', chunk.base, chunk.theirs, `Version in the file, place ${k + 1}`)),
      el('div', { class: 'row choices', role: 'radiogroup', 'aria-label': `Keep at place ${k + 1}` }, radios)));
    lineInMine += chunk.mine.length;
  }
  const merged = el('textarea', { name: 'merged', rows: 14, class: 'markdown' });
  const mergeBox = el('div', { class: 'merge-box', hidden: true },
    field('Merged text', merged, 'Edit until it holds what you want to keep, then save it.'),
    button('Save merged text', () => keep(merged.value)));
  return el('section', { class: 'conflict-panel note note-warning', 'aria-labelledby': titleId }, title,
    el('p', { text: 'Another tab, device or job saved a newer version. Nothing was overwritten.' }),
    el('p', { class: 'small conflict-summary', text: summaryText(result) }),
    places,
    el('div', { class: 'row' },
      button('Save with these choices', () => keep(mergedText(result, choices))),
      button('Keep mine', () => keep(mergedText(result, choices.map(() => 'mine'))), { class: 'secondary' }),
      button('Take theirs', () => takeTheirs(), { class: 'secondary' }),
      button('Merge by hand', (event) => {
        merged.value = mergedText(result, choices);
        mergeBox.hidden = false;
        event.currentTarget.setAttribute('aria-expanded', 'true');
        merged.focus();
      }, { class: 'secondary', 'aria-expanded': 'false' })),
    mergeBox);
}
