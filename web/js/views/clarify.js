// Clarification inbox: add fragments, clarify them, or turn them into drafts. Text typed into any
// of these forms is kept in this browser until it is sent, and a redraw of the list (after any
// action) keeps the items that are still there as they are, with their open forms and text.
import { api } from '../api.js';
import { busy, el, field, section } from '../dom.js';
import { createIdea } from '../drafts_api.js';
import { keptForm } from '../form_memory.js';
import { loadInto, problemNote } from '../load.js';
import { notify } from '../notify.js';

const LEAVE_WARNING = 'A Clarify form holds text that was not sent. Leave anyway? It stays kept in this browser.';

// A small form that sends its fields (to a route, or through `send`) and reports the outcome. Its
// text is kept under `memoryKey`; `send` gets the form's request id.
function postForm({ fields, label, route, send = (body) => api.post(route, body), extra, success, done, memoryKey }) {
  const submit = el('button', { type: 'submit', text: label });
  const form = el('form', { class: 'inline-form' }, fields.map(([, text, control]) => field(text, control)), submit);
  const memory = keptForm(memoryKey, fields.map(([, , control]) => control), LEAVE_WARNING);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const body = { ...extra };
    for (const [name, , control] of fields) body[name] = control.value.trim();
    busy(submit, async () => {
      try {
        const reply = await send(body, memory.requestId());
        memory.sent();
        notify(success(reply), 'success');
        done(reply);
      } catch (error) {
        notify(`${label} failed: ${error.message}`, 'error');
      }
    });
  });
  return { form, memory };
}

const input = (name) => el('input', { type: 'text', name, autocomplete: 'off' });

// One open item; `key` tells apart items of the same text.
function itemRow(text, key, reload) {
  const clarify = postForm({
    fields: [['clarified', 'Clarified text', el('textarea', { name: 'clarified', rows: 2, value: text })]],
    label: 'Save clarification', route: '/api/clarification/save', extra: { original: text },
    success: () => 'Clarified', done: reload, memoryKey: `clarify.item.${key}.clarified`,
  });
  const toDraft = postForm({
    fields: [['title', 'Title', input('title')], ['tags', 'Tags', input('tags')], ['pitch', 'Pitch', input('pitch')]],
    // Through the shared creation, which also makes sure the typed tags reach the draft.
    label: 'Create draft', send: (body, requestId) => createIdea(body, requestId).then((filename) => ({ filename })), extra: { original: text },
    success: (r) => `Draft created: ${r.filename}`, done: reload, memoryKey: `clarify.item.${key}.draft`,
  });
  const node = el('li', { class: 'clarify-item' },
    el('p', { text }),
    // A form that holds kept text opens with it.
    el('details', { open: clarify.memory.changed() }, el('summary', { text: 'Clarify' }), clarify.form),
    el('details', { open: toDraft.memory.changed() }, el('summary', { text: 'Turn into a draft' }), toDraft.form));
  return { node, dispose: () => { clarify.memory.dispose(); toDraft.memory.dispose(); } };
}

// The list keeps each item's node while the item is open, so a redraw after one item's action
// leaves every other item's forms as they were.
function itemList(reload) {
  const list = el('ul', { class: 'clarify-list' });
  const rows = new Map(); // key -> { node, dispose }
  return {
    node: list,
    show(texts) {
      const seen = new Map();
      const keys = texts.map((text) => {
        const n = (seen.get(text) ?? 0) + 1;
        seen.set(text, n);
        return `${n}.${text}`;
      });
      for (const [key, row] of rows) {
        if (keys.includes(key)) continue;
        row.dispose();
        row.node.remove();
        rows.delete(key);
      }
      keys.forEach((key, i) => {
        if (!rows.has(key)) rows.set(key, itemRow(texts[i], key, reload));
        const { node } = rows.get(key);
        if (list.children[i] !== node) list.insertBefore(node, list.children[i] ?? null);
      });
    },
    dispose() {
      for (const row of rows.values()) row.dispose();
    },
  };
}

export function render(main) {
  const items = el('div');
  const clarified = el('div');
  const empty = el('p', { class: 'muted', text: 'Nothing waits for clarification.' });
  const problem = el('div');
  let list = null;
  const reload = async () => {
    let texts;
    try {
      texts = await api.get('/api/clarification');
    } catch (error) {
      // The open forms stay as they are; the problem shows above them.
      problem.replaceChildren(problemNote(error));
      if (!list) items.replaceChildren();
      return;
    }
    problem.replaceChildren();
    list ??= itemList(reload);
    list.show(texts);
    items.replaceChildren(texts.length ? list.node : empty);
    loadInto(clarified, () => api.get('/api/clarified'), (data) => {
      clarified.append(data.content ? el('pre', { class: 'markdown', text: data.content }) : el('p', { class: 'muted', text: 'Nothing clarified yet.' }));
    });
  };
  const text = el('textarea', { name: 'text', rows: 2 });
  const add = postForm({
    fields: [['text', 'Fragment', text]], label: 'Add fragment', route: '/api/clarification/add', extra: {},
    success: () => 'Fragment added', done: () => { text.value = ''; reload(); }, memoryKey: 'clarify.fragment',
  });
  items.append(el('p', { class: 'muted', text: 'Loading\u2026' }));
  main.append(el('h1', { text: 'Clarify' }), section('New fragment', add.form), section('Open fragments', problem, items),
    el('details', { class: 'card' }, el('summary', { text: 'Clarified so far' }), clarified));
  reload();
  return () => {
    add.memory.dispose();
    list?.dispose();
  };
}
