// Archive and Trash: the drafts moved there, searchable, each with a way back into the drafts.
import { api } from '../api.js';
import { busy, button, el, field, section, statusChip } from '../dom.js';
import { buildIndex, query } from '../draft_index.js';
import { problemNote } from '../load.js';
import { notify } from '../notify.js';
import { setPageTitle } from '../page_title.js';
import { keysHint, windowedList } from '../windowed_list.js';
import { libraryTabs } from './library_tabs.js';

const FOLDERS = {
  archive: { title: 'Archive', empty: 'Nothing archived.' },
  trash: { title: 'Trash', empty: 'The trash is empty.' },
};

function removedRow(d, restore) {
  const title = d.title || d.filename;
  const restoreButton = button('Restore', () => restore(d, restoreButton), { class: 'secondary', 'aria-label': `Restore ${title}` });
  return el('li', { class: 'draft-row removed-row' },
    el('span', { class: 'row-title', text: title, title }),
    el('span', { class: 'row-meta' },
      el('span', { class: 'muted small', text: d.filename, title: d.filename }),
      statusChip(d.status),
      d.date ? el('span', { class: 'muted small', text: d.date }) : null),
    restoreButton);
}

export function render(main, folder) {
  const { title, empty } = FOLDERS[folder];
  setPageTitle(title);
  const search = el('input', { type: 'search', name: 'q', autocomplete: 'off' });
  const count = el('p', { class: 'muted small', role: 'status' });
  let index = [];
  const show = () => {
    const shown = query(index, { text: search.value });
    count.textContent = `${shown.length} of ${index.length}`;
    list.show(shown);
  };
  // A draft of the same name in the drafts is never replaced: the server refuses (409) and the
  // user renames or removes that one first.
  const restore = (d, node) => busy(node, async () => {
    try {
      await api.post(`/api/${folder}/restore`, { filename: d.filename });
      notify(`${d.filename} is back in the drafts`, 'success');
      index = index.filter((entry) => entry.draft !== d);
      show();
    } catch (error) {
      const hint = error.status === 409 ? ' Rename or move that draft first.' : '';
      notify(`Could not restore ${d.filename}: ${error.message}.${hint}`, 'error');
    }
  });
  const list = windowedList({
    className: 'draft-list',
    label: title,
    makeRow: (d) => removedRow(d, restore),
    emptyRow: () => el('li', { class: 'muted', text: index.length ? 'Nothing matches.' : empty }),
  });
  search.addEventListener('input', show);
  main.append(
    el('h1', { text: title }),
    libraryTabs(folder),
    section('Find', el('div', { class: 'row' }, field('Search', search)), count, keysHint(), list.node),
  );
  (async () => {
    try {
      index = buildIndex(await api.get(`/api/${folder}`));
      show();
    } catch (error) {
      list.node.replaceChildren(el('li', {}, problemNote(error)));
    }
  })();
  return list.dispose;
}
