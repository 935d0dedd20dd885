// Draft text left in this browser when its editor was closed while the server could not take it
// (it went away, or the page closed before a save got through): sent as soon as the server
// answers again, over the version it was written against. A copy whose file changed meanwhile is
// not saved by itself: it stays listed until the user opens the draft and merges it.
import { onConnected } from './connection.js';
import { saveDraft } from './drafts_api.js';
import { notify } from './notify.js';
import { waitForServer } from './server_probe.js';
import { timing } from './timing.js';
import { dropCopy, editorOpenHere, leftCopies, pageId, pageIsOpen, updateCopy } from './unsaved.js';

const CLAIM_MS = 30000;

// The copies this page may save now: waiting for the server, and not being saved by another page.
function sendable() {
  return leftCopies().filter((copy) => copy.offline && !copy.aside && !copy.conflict && copy.baseHash
    && !editorOpenHere(copy.filename)
    && !(copy.claim && copy.claim.page !== pageId && pageIsOpen(copy.claim.page) && Date.now() - copy.claim.at < CLAIM_MS));
}

let running = null;

async function saveAll() {
  for (const copy of sendable()) {
    updateCopy(copy, { claim: { page: pageId, at: Date.now() } });
    try {
      await saveDraft(copy.filename, copy.text, copy.baseHash);
    } catch (error) {
      if (error.status === 409) {
        updateCopy(copy, { conflict: true, claim: null });
        continue;
      }
      updateCopy(copy, { claim: null });
      if (error.offline) return;
      continue;
    }
    dropCopy(copy);
    notify(`Saved ${copy.filename}: the text kept while the server was away`, 'success');
  }
}

export function saveLeftCopies() {
  running ??= saveAll().catch(() => {}).finally(() => {
    running = null;
  });
  return running;
}

export function startLeftCopies() {
  onConnected(saveLeftCopies);
  waitForServer(() => sendable().length > 0);
  setInterval(() => {
    if (sendable().length) saveLeftCopies();
  }, timing.outboxRetryMs);
  saveLeftCopies();
}
