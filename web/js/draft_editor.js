// The Markdown editor of one draft. What is typed is kept in this browser until the server has
// it, saved after a pause in typing, on Ctrl+S / Cmd+S and as soon as the server answers again
// after it was away, and saved only over the version it was written against. A file changed
// meanwhile is merged three ways against the text the editor started from: changes on one side
// only go into one save without a question; only places changed on both sides open the conflict
// view.
import { button, el, field } from './dom.js';
import { conflictPanel } from './conflict_panel.js';
import { isConnected, onConnected } from './connection.js';
import { saveDraft } from './drafts_api.js';
import { guardLeaving } from './leave_guard.js';
import { markdownPreview, renderMarkdown } from './markdown_preview.js';
import { guessBase, lineDiff, mergeSummary, mergeThreeWays, mergedText } from './merge3.js';
import { notify } from './notify.js';
import { probeServer, waitForServer } from './server_probe.js';
import { timing } from './timing.js';
import {
  dropCopy, dropUnsaved, editorOpened, keepUnsaved, leftCopies, onCopiesChange, releaseUnsaved, setAside,
} from './unsaved.js';

const LEAVE_WARNING = 'This draft has unsaved changes. Leave anyway? They stay kept in this browser.';

// What a clean merge took from the file, for the line under the editor.
function mergedNote(result) {
  const { theirSections } = mergeSummary(result);
  return theirSections.length ? `its ${theirSections.join(', ')} section${theirSections.length === 1 ? '' : 's'}` : 'its changes';
}

// What tells one kept copy from another: its first line that the file does not have.
function copyExcerpt(copy, fileText) {
  const first = lineDiff(fileText, copy.text).find((row) => row.kind === 'added' && row.line.trim());
  if (!first) return '';
  const line = first.line.trim();
  return ` It has \u201c${line.length > 80 ? `${line.slice(0, 79)}\u2026` : line}\u201d.`;
}

function copyOrigin(copy) {
  if (copy.aside) return 'set aside when you took the file\u2019s version';
  if (copy.page === null) return 'kept by an earlier version of this page';
  return 'from a tab or visit that has closed';
}

// Replaces the text, keeping the cursor where it was when the text before it did not change.
function replaceText(textarea, next) {
  const { selectionStart, selectionEnd, value } = textarea;
  const prefixKept = next.startsWith(value.slice(0, selectionEnd));
  textarea.value = next;
  if (prefixKept) textarea.setSelectionRange(selectionStart, selectionEnd);
}

// onSaved(text) runs after every save that reached the server.
export function draftEditor(draft, { onSaved = () => {} } = {}) {
  const { filename } = draft;
  let savedText = draft.content; // the file's text at `baseHash`: the base of a three-way merge
  let baseHash = draft.content_hash ?? null; // the version the editor's text was written against
  let offline = false; // the last save did not reach the server
  let timer = null;
  let saving = null;
  let conflict = null;
  let note = ''; // what the last save merged in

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
  const keepCopy = () => keepUnsaved(filename, { text: text.value, baseHash, baseText: savedText, offline });

  // The file changed since `baseHash`. Merges cleanly when it can and returns true (the merged
  // text then stands against the file's version); else opens the conflict view.
  function mergeNewer(current) {
    if (!current) {
      showConflict(null, null);
      return false;
    }
    const base = savedText ?? guessBase(text.value, current.content);
    const result = mergeThreeWays(base, text.value, current.content);
    if (result.conflicts) {
      showConflict(current, result);
      return false;
    }
    replaceText(text, mergedText(result));
    refreshPreview();
    savedText = current.content;
    baseHash = current.content_hash ?? null;
    note = mergedNote(result);
    return true;
  }

  async function saveNow(manual) {
    // A merge that met a newer version once more goes round again; three rounds are plenty.
    for (let round = 0; round < 3; round++) {
      const sent = text.value;
      showState('Saving\u2026');
      let reply;
      try {
        reply = await saveDraft(filename, sent, baseHash);
      } catch (error) {
        if (error.status === 409 && mergeNewer(error.data?.current ?? null)) continue;
        if (error.status === 409) return;
        offline = Boolean(error.offline);
        keepCopy();
        showState(`Not saved: ${error.message}. The text is kept in this browser${offline ? ' and saved when the server answers' : ''}.`);
        if (manual) notify(`Could not save: ${error.message}`, 'error');
        if (offline) probeServer();
        return;
      }
      offline = false;
      savedText = sent;
      baseHash = reply?.content_hash ?? null;
      const merged = note;
      note = '';
      if (isDirty()) {
        keepCopy();
        schedule();
      } else {
        dropUnsaved(filename);
        showState(merged ? `Merged with the newer file (${merged}) and saved` : 'All changes saved');
      }
      if (manual) notify('Draft saved', 'success');
      onSaved(sent);
      return;
    }
  }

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
    saving = saveNow(manual).finally(() => {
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
    return Promise.resolve();
  }

  function showConflict(current, result) {
    clearTimeout(timer);
    keepCopy();
    // The choice is made on the text as it stands now.
    text.readOnly = true;
    showState('Not saved: the file changed since it was opened.');
    const mine = text.value;
    conflict = conflictPanel({
      mine,
      current,
      result,
      keep: (chosen) => resolveWith(chosen, current, true),
      takeTheirs: () => {
        // The user's text stays within reach: set aside here, and offered back on every visit.
        setAside(filename, { text: mine, baseHash: current.content_hash, baseText: current.content });
        resolveWith(current.content, current, false);
        showState('Showing the version in the file; your text is set aside');
        chosen = true;
        offerRestore();
      },
    });
    notices.append(conflict);
    conflict.querySelector('h3')?.focus();
  }

  // Copies of this draft's text that no open editor holds: the ones of closed or crashed tabs,
  // of earlier visits, and text set aside. Each is listed with its time; restoring one puts it in
  // the editor against its own base, so a file changed since goes through the merge.
  let banner = null;
  let chosen = false; // the user restored or discarded a copy: the editor is theirs again
  function offerRestore() {
    const copies = leftCopies(filename).filter((copy) => {
      if (copy.text !== draft.content || copy.aside) return true;
      dropCopy(copy); // the same text as the file: nothing to offer
      return false;
    });
    if (!copies.length) {
      banner?.remove();
      banner = null;
      if (!conflict) text.readOnly = false;
      return;
    }
    // Typing before the first choice would make the kept text harder to bring in, so the editor
    // waits for it; one that is already being typed in is not stopped.
    if (!chosen && !isDirty()) text.readOnly = true;
    const rows = copies.map((copy) => {
      const when = new Date(copy.at);
      const time = Number.isNaN(when.getTime()) ? '' : ` (from ${when.toLocaleString()})`;
      return el('li', {},
        el('p', { text: `Unsaved text${time}, ${copyOrigin(copy)}.${copyExcerpt(copy, draft.content)}` }),
        el('div', { class: 'row' },
          button('Restore unsaved changes', () => restore(copy), { 'aria-label': `Restore unsaved changes${time}` }),
          button('Discard them', () => {
            chosen = true;
            dropCopy(copy);
            if (!conflict) text.readOnly = false;
            offerRestore();
          }, { class: 'secondary', 'aria-label': `Discard them: the unsaved changes${time}` })));
    });
    const next = el('div', { class: 'note note-warning restore', role: 'alert' },
      el('p', { text: copies.length === 1 ? 'Unsaved changes to this draft are kept in this browser.'
        : `Unsaved changes to this draft are kept in this browser: ${copies.length} versions.` }),
      el('ul', { class: 'plain-list' }, rows));
    if (banner) banner.replaceWith(next);
    else notices.append(next);
    banner = next;
  }

  function restore(copy) {
    // Another copy restored over unsaved text would push that text out of the editor.
    if (isDirty() || saving || conflict) {
      notify('Save the text in the editor first (or undo it), then restore the other version.', 'error');
      return Promise.resolve();
    }
    chosen = true;
    dropCopy(copy);
    text.readOnly = false;
    text.value = copy.text;
    refreshPreview();
    baseHash = copy.baseHash ?? baseHash;
    savedText = typeof copy.baseText === 'string' ? copy.baseText
      : copy.baseHash && copy.baseHash === draft.content_hash ? draft.content : null;
    offerRestore();
    showState('Unsaved changes restored');
    keepCopy();
    return save(false);
  }

  text.addEventListener('input', () => {
    refreshPreview();
    if (!isDirty()) {
      clearTimeout(timer);
      dropUnsaved(filename);
      showState('All changes saved');
      return;
    }
    keepCopy();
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
  // A save that failed because the server was away goes out as soon as it answers.
  const stopConnected = onConnected(() => {
    if (isDirty() && !saving && !conflict) save(false);
  });
  const stopWaiting = waitForServer(() => offline && isDirty());
  const unguard = guardLeaving(() => (isDirty() ? LEAVE_WARNING : null));
  const closeHere = editorOpened(filename);
  // A tab that crashed stops saying it is open a little later: its copy is offered then.
  const stopCopies = onCopiesChange(() => {
    if (banner || leftCopies(filename).length) offerRestore();
  });
  const recheck = setInterval(() => {
    if (leftCopies(filename).length !== (banner ? banner.querySelectorAll('li').length : 0)) offerRestore();
  }, timing.heartbeatMs);
  offerRestore();

  return {
    node: form,
    isDirty,
    dispose() {
      clearTimeout(timer);
      clearInterval(recheck);
      document.removeEventListener('keydown', onKey);
      stopConnected();
      stopWaiting();
      stopCopies();
      unguard();
      closeHere();
      // Left with unsaved text: the copy is offered back, and saved by itself if it waited for
      // the server.
      if (isDirty()) {
        offline = offline || !isConnected();
        keepCopy();
        releaseUnsaved(filename);
      }
    },
  };
}
