// Chooses an existing draft for an upload or a media URL: type part of its title or name, pick
// it from the list. The form then sends the draft's idea name (its file name without ".md"), so
// media always lands in a folder a draft uses.
import { el, field } from './dom.js';
import { ideaOf } from './format.js';
import { listIdeas } from './drafts_api.js';

const SHOWN = 8;
let counter = 0;
let ideasPromise = null;

// One listing per page view shared by every picker; a failed load is tried again next time.
function loadIdeas() {
  ideasPromise ??= listIdeas('drafts', ['filename', 'title']).then((list) => list.map((d) => ({ idea: ideaOf(d.filename), title: d.title || ideaOf(d.filename) })))
    .catch((error) => {
      ideasPromise = null;
      throw error;
    });
  return ideasPromise;
}

export function forgetIdeas() {
  ideasPromise = null;
}

function matching(ideas, query) {
  const q = query.trim().toLowerCase();
  if (!q) return ideas.slice(0, SHOWN);
  return ideas.filter((d) => d.title.toLowerCase().includes(q) || d.idea.toLowerCase().includes(q)).slice(0, SHOWN);
}

export function ideaPicker(labelText = 'Idea', hint = 'Type to find the draft by its title') {
  const id = `idea-picker-${++counter}`;
  const input = el('input', {
    type: 'text', name: 'idea', autocomplete: 'off', role: 'combobox', 'aria-autocomplete': 'list',
    'aria-expanded': 'false', 'aria-controls': `${id}-list`,
  });
  const list = el('ul', { id: `${id}-list`, class: 'picker-list', role: 'listbox', hidden: true, 'aria-label': `${labelText} suggestions` });
  const chosenNote = el('small', { class: 'hint picker-chosen', 'aria-live': 'polite' });
  let ideas = [];
  let options = [];
  let active = -1;
  let chosen = null;
  let loaded = false;
  // Closed by the user (Escape, a choice, leaving the field): drafts that arrive later must not
  // open the list again over the form.
  let dismissed = false;

  const close = () => {
    dismissed = true;
    list.hidden = true;
    input.setAttribute('aria-expanded', 'false');
    input.removeAttribute('aria-activedescendant');
    active = -1;
  };
  const choose = (entry) => {
    chosen = entry;
    input.value = entry.title;
    chosenNote.textContent = `Draft ${entry.idea}`;
    close();
  };
  const highlight = (index) => {
    active = index;
    [...list.children].forEach((node, i) => node.setAttribute('aria-selected', String(i === index)));
    if (index >= 0) input.setAttribute('aria-activedescendant', list.children[index].id);
  };
  const open = () => {
    dismissed = false;
    options = matching(ideas, input.value);
    list.replaceChildren(...options.map((entry, i) => el('li', {
      id: `${id}-opt-${i}`, role: 'option', 'aria-selected': 'false',
      onmousedown: (event) => event.preventDefault(), // keep the focus in the field
      onclick: () => choose(entry),
    }, el('span', { class: 'picker-title', text: entry.title }), el('span', { class: 'muted small', text: entry.idea }))));
    if (!options.length) list.append(el('li', { class: 'muted', role: 'presentation', text: !loaded ? 'Loading drafts…' : ideas.length ? 'No draft matches.' : 'No drafts yet.' }));
    list.hidden = false;
    input.setAttribute('aria-expanded', 'true');
    active = -1;
  };

  input.addEventListener('focus', () => {
    dismissed = false;
    loadIdeas().then((found) => {
      ideas = found;
      loaded = true;
      if (document.activeElement === input && !dismissed) open();
    }, () => {
      chosenNote.textContent = 'The drafts could not be loaded.';
    });
  });
  input.addEventListener('input', () => {
    chosen = null;
    chosenNote.textContent = '';
    open();
  });
  input.addEventListener('blur', close);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (list.hidden) open();
      if (!options.length) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      highlight((active + step + options.length) % options.length);
    } else if (event.key === 'Enter' && !list.hidden && active >= 0) {
      event.preventDefault();
      choose(options[active]);
    } else if (event.key === 'Escape' && !list.hidden) {
      event.preventDefault();
      close();
    }
  });

  // The idea chosen from the list, or the one whose title or name was typed exactly; null when
  // the text names no single draft.
  const value = async () => {
    if (chosen) return chosen.idea;
    const typed = input.value.trim().toLowerCase();
    if (!typed) return null;
    ideas = await loadIdeas();
    loaded = true;
    const exact = ideas.filter((d) => d.idea.toLowerCase() === typed || d.title.toLowerCase() === typed);
    return exact.length === 1 ? exact[0].idea : null;
  };
  const reset = () => {
    chosen = null;
    input.value = '';
    chosenNote.textContent = '';
  };
  const node = el('div', { class: 'picker' }, field(labelText, input, hint), list, chosenNote);
  return { node, input, value, reset };
}
