// Captures made while the server cannot be reached ("Create draft", "Process URL"), kept in
// IndexedDB until it answers again. They are sent oldest first, one at a time and once each:
// a capture leaves the box only when the server took it. One the server refuses (4xx) stays in
// the box with the server's error, so nothing the user typed disappears without a word. Each
// capture keeps the request id it was first sent with: a try whose reply was lost and that is sent
// again gets the first reply from the server, not a second draft.
import { createIdea } from './drafts_api.js';
import { api } from './api.js';
import { onConnected } from './connection.js';
import { notify } from './notify.js';
import { newRequestId } from './request_id.js';
import { probeServer, waitForServer } from './server_probe.js';
import { timing } from './timing.js';

const DB_NAME = 'murvelbox';
const STORE = 'outbox';
const CHANGED = 'murvel:outbox';

const senders = {
  draft: (body, requestId) => createIdea(body, requestId).then((filename) => `Draft created: ${filename}`),
  ingest: (body, requestId) => api.post('/api/media/ingest', body, { requestId })
    .then((reply) => `URL queued for processing${reply?.job_id ? ` (job #${reply.job_id})` : ''}`),
};

function openDb() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE, { keyPath: 'id', autoIncrement: true });
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function withStore(mode, work) {
  const db = await openDb();
  try {
    return await new Promise((resolve, reject) => {
      const tx = db.transaction(STORE, mode);
      const result = work(tx.objectStore(STORE));
      tx.oncomplete = () => resolve(result.result);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
  } finally {
    db.close();
  }
}

function changed() {
  window.dispatchEvent(new CustomEvent(CHANGED));
}

let pendingCount = 0; // as of the last look into the box

export async function listCaptures() {
  const captures = await withStore('readonly', (store) => store.getAll());
  pendingCount = captures.filter((c) => c.state === 'pending').length;
  return captures;
}

export function pendingCaptureCount() {
  return pendingCount;
}

// `requestId`: the id the capture was already sent with, if it was.
export async function queueCapture(kind, body, label, requestId = newRequestId()) {
  await withStore('readwrite', (store) => store.add({ kind, body, label, requestId, state: 'pending', error: null, queuedAt: new Date().toISOString() }));
  changed();
}

export async function removeCapture(id) {
  await withStore('readwrite', (store) => store.delete(id));
  changed();
}

function putCapture(capture) {
  return withStore('readwrite', (store) => store.put(capture));
}

// Sends what is pending; stops at the first capture the server does not answer, so the order
// holds. Refused captures stay, marked, and are not sent again on their own.
async function sendPending() {
  const pending = (await listCaptures()).filter((c) => c.state === 'pending').sort((a, b) => a.id - b.id);
  for (let capture of pending) {
    // Captures queued by an older page have no id yet: one is kept before the first try.
    if (!capture.requestId) {
      capture = { ...capture, requestId: newRequestId() };
      await putCapture(capture);
    }
    let message;
    try {
      message = await senders[capture.kind](capture.body, capture.requestId);
    } catch (error) {
      if (error.status >= 400 && error.status < 500) {
        await putCapture({ ...capture, state: 'refused', error: error.message });
        changed();
        notify(`The server refused \u201c${capture.label}\u201d: ${error.message}`, 'error');
        continue;
      }
      return; // offline or a server error: try again later, in the same order
    }
    await removeCapture(capture.id);
    notify(`Sent: ${message}`, 'success');
  }
}

// One sender at a time, also across tabs where the browser offers locks.
let running = null;
export function flushOutbox() {
  running ??= (navigator.locks ? navigator.locks.request('murvelbox-outbox', sendPending) : sendPending())
    .catch(() => {})
    .finally(() => {
      running = null;
    });
  return running;
}

// Another try of a refused capture, after the user fixed what the server objected to.
export async function retryCapture(capture) {
  await putCapture({ ...capture, state: 'pending', error: null });
  changed();
  return flushOutbox();
}

export function onOutboxChange(listener) {
  window.addEventListener(CHANGED, listener);
  return () => window.removeEventListener(CHANGED, listener);
}

export function startOutbox() {
  if (!('indexedDB' in window)) return;
  window.addEventListener('online', flushOutbox);
  onConnected(flushOutbox);
  // While captures wait, the server is asked whether it is back.
  waitForServer(() => pendingCount > 0);
  onOutboxChange(() => listCaptures().then(() => {
    if (pendingCount) probeServer();
  }, () => {}));
  setInterval(flushOutbox, timing.outboxRetryMs);
  listCaptures().catch(() => {});
  flushOutbox();
}
