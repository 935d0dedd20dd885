// Captures made while the server cannot be reached ("Create draft", "Process URL"), kept in
// IndexedDB until it answers again. They are sent oldest first, one at a time and once each:
// a capture leaves the box only when the server took it. One the server refuses (4xx) stays in
// the box with the server's error, so nothing the user typed disappears without a word.
import { createIdea } from './drafts_api.js';
import { api } from './api.js';
import { notify } from './notify.js';
import { timing } from './timing.js';

const DB_NAME = 'murvelbox';
const STORE = 'outbox';
const CHANGED = 'murvel:outbox';

const senders = {
  draft: (body) => createIdea(body).then((filename) => `Draft created: ${filename}`),
  ingest: (body) => api.post('/api/media/ingest', body).then((reply) => `URL queued for processing${reply?.job_id ? ` (job #${reply.job_id})` : ''}`),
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

export function listCaptures() {
  return withStore('readonly', (store) => store.getAll());
}

export async function queueCapture(kind, body, label) {
  await withStore('readwrite', (store) => store.add({ kind, body, label, state: 'pending', error: null, queuedAt: new Date().toISOString() }));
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
  for (const capture of pending) {
    let message;
    try {
      message = await senders[capture.kind](capture.body);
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
  window.addEventListener('murvel:connection', (event) => {
    if (event.detail.online && !event.detail.stale) flushOutbox();
  });
  setInterval(flushOutbox, timing.outboxRetryMs);
  flushOutbox();
}
