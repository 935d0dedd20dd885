// Text typed into a draft's editor and not saved yet, kept in this browser so a reload, a closed
// tab or a crash does not lose it: one copy per file and per page, so two tabs editing one draft
// each keep their own words. A copy belongs to its page while that page is open and its editor
// holds it; once the page is gone (closed, reloaded, crashed) or the editor was left, any page may
// offer it back. `baseHash` and `baseText` are the version of the file the text was written
// against: saving it later names that version, and a file changed meanwhile is merged against it.
import { timing } from './timing.js';

const PREFIX = 'murvelbox.unsaved.';
const PAGE_PREFIX = 'murvelbox.page.';
const CHANGED = 'murvel:unsaved';

export const pageId = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
// Files whose editor is open in this page.
const openHere = new Set();

const keyOf = (kind, filename) => `${PREFIX}${pageId}|${kind}|${filename}`;

function changed() {
  window.dispatchEvent(new CustomEvent(CHANGED));
}

function store(key, value) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or refused: the leave warning still protects the text in this tab.
  }
  changed();
}

// A page counts as open while it says so every heartbeat; one that closed normally says goodbye.
export function startPageHeartbeat() {
  const beat = () => {
    try {
      localStorage.setItem(PAGE_PREFIX + pageId, String(Date.now()));
    } catch {
      // Without storage there are no copies to claim either.
    }
  };
  beat();
  setInterval(beat, timing.heartbeatMs);
  window.addEventListener('pagehide', () => localStorage.removeItem(PAGE_PREFIX + pageId));
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) beat();
  });
  // Goodbyes and beats of pages that crashed long ago are cleared away.
  for (const key of Object.keys(localStorage)) {
    if (key.startsWith(PAGE_PREFIX) && !pageIsOpen(key.slice(PAGE_PREFIX.length))) localStorage.removeItem(key);
  }
}

export function pageIsOpen(page) {
  if (page === pageId) return true;
  const last = Number(localStorage.getItem(PAGE_PREFIX + page));
  return Number.isFinite(last) && last > 0 && Date.now() - last < 3 * timing.heartbeatMs;
}

function parse(key) {
  let value;
  try {
    value = JSON.parse(localStorage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
  if (!value || typeof value.text !== 'string') return null;
  // Copies of older pages were kept per file only: they belong to no open page.
  if (typeof value.page !== 'string') return { ...value, key, filename: key.slice(PREFIX.length), page: null, open: false };
  return { ...value, key };
}

export function allCopies() {
  return Object.keys(localStorage).filter((key) => key.startsWith(PREFIX)).map(parse).filter(Boolean)
    .sort((a, b) => String(a.at).localeCompare(String(b.at)));
}

// True while the copy's own editor holds it (in this page or another open one).
export function isHeld(copy) {
  return copy.page !== null && copy.open && !copy.aside && pageIsOpen(copy.page);
}

// The copies of a file (or of every file) that no open editor holds: the ones to offer back.
export function leftCopies(filename = null) {
  return allCopies().filter((copy) => (filename === null || copy.filename === filename) && !isHeld(copy));
}

// This page's editor text for a file. `offline`: its last save did not reach the server.
export function keepUnsaved(filename, { text, baseHash, baseText, offline = false }) {
  store(keyOf('edit', filename), { filename, page: pageId, text, baseHash, baseText, offline, open: true, at: new Date().toISOString() });
}

// The editor of this page let go of its text (the user left it): from now on it is offered back.
export function releaseUnsaved(filename) {
  const copy = parse(keyOf('edit', filename));
  if (copy) store(copy.key, { ...copy, key: undefined, open: false });
}

// The user's text when they took the file's version instead: kept to be restored, never saved by
// itself.
export function setAside(filename, { text, baseHash, baseText }) {
  store(keyOf('aside', filename), { filename, page: pageId, text, baseHash, baseText, aside: true, open: false, at: new Date().toISOString() });
}

export function dropUnsaved(filename) {
  localStorage.removeItem(keyOf('edit', filename));
  changed();
}

export function dropCopy(copy) {
  localStorage.removeItem(copy.key);
  changed();
}

export function updateCopy(copy, changes) {
  const { key, ...value } = copy;
  if (localStorage.getItem(key) !== null) store(key, { ...value, ...changes });
}

export function editorOpened(filename) {
  openHere.add(filename);
  return () => openHere.delete(filename);
}

export function editorOpenHere(filename) {
  return openHere.has(filename);
}

// Copies written, released or dropped here or in another tab.
export function onCopiesChange(listener) {
  const onStorage = (event) => {
    if (event.key === null || event.key.startsWith(PREFIX) || event.key.startsWith(PAGE_PREFIX)) listener();
  };
  window.addEventListener(CHANGED, listener);
  window.addEventListener('storage', onStorage);
  return () => {
    window.removeEventListener(CHANGED, listener);
    window.removeEventListener('storage', onStorage);
  };
}
