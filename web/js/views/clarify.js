// Clarification inbox: add fragments, clarify them, or turn them into drafts.
import { api } from '../api.js';
import { busy, el, field, section } from '../dom.js';
import { createIdea } from '../drafts_api.js';
import { loadInto } from '../load.js';
import { notify } from '../notify.js';

// A small form that sends its fields (to a route, or through `send`) and reports the outcome.
function postForm({ fields, label, route, send = (body) => api.post(route, body), extra, success, done }) {
  const submit = el('button', { type: 'submit', text: label });
  const form = el('form', { class: 'inline-form' }, fields.map(([name, text, control]) => field(text, control)), submit);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const body = { ...extra };
    for (const [name, , control] of fields) body[name] = control.value.trim();
    busy(submit, async () => {
      try {
        const reply = await send(body);
        notify(success(reply), 'success');
        done(reply);
      } catch (error) {
        notify(`${label} failed: ${error.message}`, 'error');
      }
    });
  });
  return form;
}

const input = (name) => el('input', { type: 'text', name, autocomplete: 'off' });

function itemRow(text, reload) {
  const clarifyForm = postForm({
    fields: [['clarified', 'Clarified text', el('textarea', { name: 'clarified', rows: 2, value: text })]],
    label: 'Save clarification', route: '/api/clarification/save', extra: { original: text },
    success: () => 'Clarified', done: reload,
  });
  const draftForm = postForm({
    fields: [['title', 'Title', input('title')], ['tags', 'Tags', input('tags')], ['pitch', 'Pitch', input('pitch')]],
    // Through the shared creation, which also makes sure the typed tags reach the draft.
    label: 'Create draft', send: (body) => createIdea(body).then((filename) => ({ filename })), extra: { original: text },
    success: (r) => `Draft created: ${r.filename}`, done: reload,
  });
  return el('li', { class: 'clarify-item' },
    el('p', { text: text }),
    el('details', {}, el('summary', { text: 'Clarify' }), clarifyForm),
    el('details', {}, el('summary', { text: 'Turn into a draft' }), draftForm));
}

export function render(main) {
  const items = el('div');
  const clarified = el('div');
  const reload = () => {
    loadInto(items, () => api.get('/api/clarification'), (list) => {
      if (!list.length) return items.append(el('p', { class: 'muted', text: 'Nothing waits for clarification.' }));
      items.append(el('ul', { class: 'clarify-list' }, list.map((text) => itemRow(text, reload))));
    });
    loadInto(clarified, () => api.get('/api/clarified'), (data) => {
      clarified.append(data.content ? el('pre', { class: 'markdown', text: data.content }) : el('p', { class: 'muted', text: 'Nothing clarified yet.' }));
    });
  };
  const text = el('textarea', { name: 'text', rows: 2 });
  const add = postForm({
    fields: [['text', 'Fragment', text]], label: 'Add fragment', route: '/api/clarification/add', extra: {},
    success: () => 'Fragment added', done: () => { text.value = ''; reload(); },
  });
  main.append(el('h1', { text: 'Clarify' }), section('New fragment', add), section('Open fragments', items),
    el('details', { class: 'card' }, el('summary', { text: 'Clarified so far' }), clarified));
  reload();
}
