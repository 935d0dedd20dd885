// Drafts and packages: list, search, status filter, import of Markdown files.
import { api } from '../api.js';
import { busy, el, field, section, statusChip } from '../dom.js';
import { listIdeas } from '../drafts_api.js';
import { problemNote } from '../load.js';
import { notify } from '../notify.js';

function matches(draft, query, status) {
  if (status && draft.status !== status) return false;
  if (!query) return true;
  const haystack = [draft.title, draft.filename, draft.tags.join(' '), draft.content].join('\n').toLowerCase();
  return haystack.includes(query);
}

function draftRow(kind, d) {
  return el('li', { class: 'draft-row' },
    el('a', { href: `#draft/${kind}/${encodeURIComponent(d.filename)}`, text: d.title || d.filename }),
    el('span', { class: 'muted small', text: d.filename }),
    el('span', { class: 'meta' },
      statusChip(d.status),
      d.is_scored ? el('span', { class: 'chip chip-warning', text: 'scored' }) : null,
      d.is_uncertain ? el('span', { class: 'chip chip-danger', text: 'uncertain' }) : null,
      d.has_media ? el('span', { class: 'chip chip-muted', text: `${d.media_count} media` }) : null,
      d.tags.length ? el('span', { class: 'muted small', text: d.tags.join(', ') }) : null));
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

export function render(main, [kindArg]) {
  const kind = kindArg === 'packages' ? 'packages' : 'drafts';
  const search = el('input', { type: 'search', name: 'q', autocomplete: 'off' });
  const status = el('select', { name: 'status' }, el('option', { value: '', text: 'All' }));
  const list = el('ul', { class: 'draft-list', 'aria-live': 'polite' });
  const count = el('p', { class: 'muted small' });
  let items = [];

  const show = () => {
    const query = search.value.trim().toLowerCase();
    const shown = items.filter((d) => matches(d, query, status.value));
    count.textContent = `${shown.length} of ${items.length}`;
    list.replaceChildren(...shown.map((d) => draftRow(kind, d)));
    if (!shown.length) list.append(el('li', { class: 'muted', text: items.length ? 'Nothing matches.' : 'Nothing here yet.' }));
  };
  const load = async () => {
    try {
      items = await listIdeas(kind);
    } catch (error) {
      list.replaceChildren(el('li', {}, problemNote(error)));
      return;
    }
    const statuses = [...new Set(items.map((d) => d.status))].sort();
    const chosen = status.value;
    status.replaceChildren(el('option', { value: '', text: 'All' }), ...statuses.map((s) => el('option', { value: s, text: s })));
    status.value = statuses.includes(chosen) ? chosen : '';
    show();
  };
  search.addEventListener('input', show);
  status.addEventListener('change', show);

  const tab = (id, text) => el('a', { href: `#drafts/${id}`, class: 'tab', 'aria-current': kind === id ? 'page' : null, text });
  main.append(
    el('h1', { text: kind === 'packages' ? 'Packages' : 'Drafts' }),
    el('nav', { class: 'tabs', 'aria-label': 'Drafts or packages' }, tab('drafts', 'Drafts'), tab('packages', 'Packages')),
    section('Find', el('div', { class: 'row' }, field('Search', search), field('Status', status)), count, list),
    kind === 'drafts' ? section('Import', importForm(load)) : null,
  );
  load();
}
