// The Markdown editor of one draft. What is typed is kept in this browser until the server has
// it, saved after a pause in typing and on Ctrl+S / Cmd+S, and saved only over the version it
// was written against: a file changed meanwhile opens the conflict view instead.
import { button, el, field } from './dom.js';
import { conflictPanel } from './conflict_panel.js';
import { saveDraft } from './drafts_api.js';
import { guardLeaving } from './leave_guard.js';
import { markdownPreview, renderMarkdown } from './markdown_preview.js';
import { notify } from './notify.js';
import { timing } from './timing.js';
import { dropUnsaved, keepUnsaved, readUnsaved } from './unsaved.js';

const LEAVE_WARNING = 'This draft has unsaved changes. Leave anyway? They stay kept in this browser.';

// onSaved(text) runs after every save that reached the server.
export function draftEditor(draft, { onSaved = () => {} } = {}) {
  const { filename } = draft;
  let savedText = draft.content; // the file's text as the server has it, as far as we know
  let baseHash = draft.content_hash ?? null; // the version the editor's text was written against
  let timer = null;
  let saving = null;
  let conflict = null;

  const text = el('textarea', { name: 'content', rows: 18, spellcheck: true, class: 'markdown', value: draft.content });
  const state = el('p', { class: 'save-state muted small', role: 'status' });
  const notices = el('div', { class: 'editor-notices' });
  const submit = el('button', { type: 'submit', text: 'Save Markdown' });
  const preview = markdownPreview('', 'Rendered preview');
  preview.hidden = true;
  const previewToggle = button('Preview', () => {
    preview.hidden = !preview.hidden;
    previewToggle.setAttribute('aria-pressed', String(!preview.hidden));
    if (!preview.hidden) preview.innerHTML = renderMarkdown(text.value);
  }, { class: 'secondary', 'aria-pressed': 'false' });
  let previewFrame = 0;
  const refreshPreview = () => {
    if (preview.hidden || previewFrame) return;
    previewFrame = requestAnimationFrame(() => {
      previewFrame = 0;
      preview.innerHTML = renderMarkdown(text.value);
    });
  };
  const form = el('form', { class: 'editor' }, notices,
    el('div', { class: 'editor-panes' }, field('Markdown', text), preview),
    el('div', { class: 'row' }, submit, previewToggle, state));

  const isDirty = () => text.value !== savedText;
  const showState = (message) => {
    state.textContent = message;
  };

  const save = (manual) => {
    clearTimeout(timer);
    if (conflict || text.readOnly) return Promise.resolve();
    if (saving) {
      // The text may change while a save is on its way; the next one follows it.
      return saving.then(() => {
        if (isDirty()) return save(manual);
        if (manual && !conflict) notify('Draft saved', 'success');
        return undefined;
      });
    }
    const sent = text.value;
    showState('Saving\u2026');
    saving = saveDraft(filename, sent, baseHash).then((reply) => {
      savedText = sent;
      baseHash = reply?.content_hash ?? null;
      if (isDirty()) {
        keepUnsaved(filename, text.value, baseHash);
        schedule();
      } else {
        dropUnsaved(filename);
        showState('All changes saved');
      }
      if (manual) notify('Draft saved', 'success');
      onSaved(sent);
    }, (error) => {
      if (error.status === 409) {
        showConflict(error.data?.current ?? null);
        return;
      }
      showState(`Not saved: ${error.message}. The text is kept in this browser.`);
      if (manual) notify(`Could not save: ${error.message}`, 'error');
    }).finally(() => {
      saving = null;
    });
    return saving;
  };

  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(() => save(false), timing.autosaveMs);
  }

  // Resolving a conflict: the text to keep now stands against the file's current version.
  function resolveWith(chosen, current, saveIt) {
    conflict?.remove();
    conflict = null;
    text.readOnly = false;
    text.value = chosen;
    refreshPreview();
    savedText = current?.content ?? '';
    baseHash = current?.content_hash ?? null;
    if (saveIt) return save(true);
    dropUnsaved(filename);
    showState('Showing the version in the file');
    return Promise.resolve();
  }

  function showConflict(current) {
    clearTimeout(timer);
    // The choice is made on the text as it stands now.
    text.readOnly = true;
    showState('Not saved: the file changed since it was opened.');
    conflict = conflictPanel({
      mine: text.value,
      current,
      keep: (chosen) => resolveWith(chosen, current, true),
      takeTheirs: () => resolveWith(current.content, current, false),
    });
    notices.append(conflict);
    conflict.querySelector('h3')?.focus();
  }

  function offerRestore() {
    const kept = readUnsaved(filename);
    if (!kept) return;
    if (kept.text === draft.content) {
      dropUnsaved(filename);
      return;
    }
    // Typing before the choice would overwrite the kept text, so the editor waits for it.
    text.readOnly = true;
    const when = new Date(kept.at);
    const banner = el('div', { class: 'note note-warning restore', role: 'alert' },
      el('p', { text: `Unsaved changes to this draft are kept in this browser${Number.isNaN(when.getTime()) ? '' : ` (from ${when.toLocaleString()})`}.` }),
      el('div', { class: 'row' },
        button('Restore unsaved changes', () => {
          banner.remove();
          text.readOnly = false;
          text.value = kept.text;
          baseHash = kept.baseHash ?? baseHash;
          showState('Unsaved changes restored');
          save(false);
        }),
        button('Discard them', () => {
          banner.remove();
          text.readOnly = false;
          dropUnsaved(filename);
        }, { class: 'secondary' })));
    notices.append(banner);
  }

  text.addEventListener('input', () => {
    refreshPreview();
    if (!isDirty()) {
      clearTimeout(timer);
      dropUnsaved(filename);
      showState('All changes saved');
      return;
    }
    keepUnsaved(filename, text.value, baseHash);
    showState('Unsaved changes');
    if (!conflict) schedule();
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    save(true);
  });
  const onKey = (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 's') {
      event.preventDefault();
      save(true);
    }
  };
  document.addEventListener('keydown', onKey);
  // A save that failed because the server was away is tried again when it answers.
  const onConnection = (event) => {
    if (event.detail.online && !event.detail.stale && isDirty() && !saving) schedule();
  };
  window.addEventListener('murvel:connection', onConnection);
  const unguard = guardLeaving(() => (isDirty() ? LEAVE_WARNING : null));
  offerRestore();

  return {
    node: form,
    isDirty,
    dispose() {
      clearTimeout(timer);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('murvel:connection', onConnection);
      unguard();
    },
  };
}
