// Drafts and packages: a windowed list with search, filters, tags and sorting; import of Markdown files.
import { api } from '../api.js';
import { busy, el, field, section, statusChip } from '../dom.js';
import { FILTERS, SORTS, buildIndex, query } from '../draft_index.js';
import { listIdeas } from '../drafts_api.js';
import { problemNote } from '../load.js';
import { notify } from '../notify.js';
import { unsavedPanel } from '../unsaved_panel.js';
import { keysHint, windowedList } from '../windowed_list.js';
import { libraryTabs } from './library_tabs.js';
import * as removed from './removed.js';

// One line for the title and one for the rest, cut with an ellipsis; the full texts are in the
// tooltips. Tags are links that filter the list by that tag.
function draftRow(kind, d, tagHref) {
  const title = d.title || d.filename;
  return el('li', { class: 'draft-row' },
    el('a', { class: 'row-title', href: `#draft/${kind}/${encodeURIComponent(d.filename)}`, text: title, title }),
    el('span', { class: 'row-meta' },
      el('span', { class: 'muted small', text: d.filename, title: d.filename }),
      statusChip(d.status),
      d.is_scored ? el('span', { class: 'chip chip-warning', text: 'scored' }) : null,
      d.is_uncertain ? el('span', { class: 'chip chip-danger', text: 'uncertain' }) : null,
      d.has_media ? el('span', { class: 'chip chip-muted', text: `${d.media_count} media` }) : null,
      d.tags.map((tag) => el('a', { class: 'tag small', href: tagHref(tag), text: `#${tag}`, title: `Only drafts tagged ${tag}` }))));
}

function importForm(onDone) {
  const files = el('input', { type: 'file', multiple: true, accept: '.md,text/markdown' });
  const submit = el('button', { type: 'submit', text: 'Import' });
  const form = el('form', { class: 'row' }, field('Markdown files', files), submit);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!files.files.length) return notify('Choose one or more Markdown files.', 'error');
    busy(submit, async () => {
      try {
        const drafts = await Promise.all([...files.files].map(async (f) => ({ filename: f.name, content: await f.text() })));
        const reply = await api.post('/api/import', { drafts });
        const skipped = drafts.length - reply.count;
        notify(`Imported ${reply.count} draft(s)${skipped ? `, ${skipped} skipped (name taken or invalid)` : ''}`, 'success');
        files.value = '';
        onDone();
      } catch (error) {
        notify(`Import failed: ${error.message}`, 'error');
      }
    });
  });
  return form;
}

// What a row shows and the filters test; the texts come separately.
const ROW_FIELDS = ['filename', 'title', 'status', 'tags', 'date', 'modified', 'has_scorecard', 'is_scored', 'is_uncertain', 'has_media', 'media_count'];

const select = (name, options) => el('select', { name }, options.map(([value, text]) => el('option', { value, text })));

// `filterArg`: "scored", "unscored", "uncertain" or "tag:<name>", as the Overview links give it.
export function render(main, [kindArg, filterArg = '']) {
  if (kindArg === 'archive' || kindArg === 'trash') return removed.render(main, kindArg);
  const kind = kindArg === 'packages' ? 'packages' : 'drafts';
  const search = el('input', { type: 'search', name: 'q', autocomplete: 'off' });
  const status = el('select', { name: 'status' }, el('option', { value: '', text: 'All' }));
  const filter = select('filter', FILTERS);
  const sort = select('sort', SORTS);
  const tagNote = el('p', { class: 'small', hidden: true });
  const count = el('p', { class: 'muted small', role: 'status' });
  let tag = filterArg.startsWith('tag:') ? filterArg.slice(4) : '';
  filter.value = FILTERS.some(([id]) => id === filterArg) ? filterArg : '';
  const tagHref = (name) => `#drafts/${kind}/tag:${encodeURIComponent(name)}`;
  const list = windowedList({
    className: 'draft-list',
    label: kind === 'packages' ? 'Packages' : 'Drafts',
    makeRow: (d) => draftRow(kind, d, tagHref),
    emptyRow: () => el('li', { class: 'muted', text: index.length ? 'Nothing matches.' : 'Nothing here yet.' }),
  });
  let index = [];

  const show = () => {
    const shown = query(index, { text: search.value, status: status.value, filter: filter.value, tag, sort: sort.value });
    count.textContent = `${shown.length} of ${index.length}${textsIn ? '' : ' (searching titles and tags while the texts load)'}`;
    list.node.dataset.search = textsIn ? 'full' : 'titles';
    tagNote.hidden = !tag;
    tagNote.replaceChildren(`Tagged \u201c${tag}\u201d `, el('a', { href: `#drafts/${kind}`, text: 'show all tags' }));
    list.show(shown);
  };
  let live = true;
  let textsIn = false;
  // The rows first, from the records without their texts (a tenth of the bytes); the texts follow
  // for full-text search and the score order. Until they are in, search looks at titles, names
  // and tags.
  const load = async () => {
    let items;
    try {
      items = await listIdeas(kind, ROW_FIELDS);
      if (!live) return;
      index = buildIndex(items);
      const statuses = [...new Set(items.map((d) => d.status))].sort();
      const chosen = status.value;
      status.replaceChildren(el('option', { value: '', text: 'All' }), ...statuses.map((s) => el('option', { value: s, text: s })));
      status.value = statuses.includes(chosen) ? chosen : '';
      textsIn = items.every((d) => typeof d.content === 'string'); // a server that sent whole records
      show();
      if (textsIn) return;
      const texts = new Map((await listIdeas(kind, ['filename', 'content'])).map((d) => [d.filename, d.content]));
      if (!live) return;
      for (const d of items) d.content = texts.get(d.filename) ?? '';
      index = buildIndex(items);
      textsIn = true;
      show();
    } catch (error) {
      if (!index.length) list.node.replaceChildren(el('li', {}, problemNote(error)));
      else notify(`Search covers titles and tags only: the texts could not be loaded (${error.message})`, 'error');
    }
  };
  search.addEventListener('input', show);
  for (const control of [status, filter, sort]) control.addEventListener('change', show);

  // On a narrow screen the filters fold behind one control, so the first rows are in sight.
  const filters = el('details', { class: 'filters', open: matchMedia('(min-width: 841px)').matches },
    el('summary', { text: 'Filter and sort' }),
    el('div', { class: 'row' }, field('Status', status), field('Show', filter), field('Sort', sort)));
  const unsaved = kind === 'drafts' ? unsavedPanel() : null;
  main.append(
    el('h1', { text: kind === 'packages' ? 'Packages' : 'Drafts' }),
    libraryTabs(kind),
    unsaved?.node ?? '',
    section('Find',
      el('div', { class: 'row find-row' }, field('Search', search), filters),
      tagNote, count, keysHint(), list.node),
    kind === 'drafts' ? section('Import', importForm(load)) : '',
  );
  load();
  return () => {
    live = false;
    list.dispose();
    unsaved?.dispose();
  };
}
