// Offline support. The app shell is kept in a cache and served when the network fails. API
// reads go to the network first; a saved reply is used only when the server cannot be reached,
// and is marked so the page can say that it shows saved data. Media and the event stream are
// never cached.
const SHELL_CACHE = 'murvelbox-shell-v7';
const API_CACHE = 'murvelbox-api-v1';
const SHELL = [
  '/',
  '/manifest.webmanifest',
  '/css/base.css',
  '/css/layout.css',
  '/css/components.css',
  '/icons/icon.svg',
  '/icons/icon-192.png',
  '/icons/icon-512.png',
  '/js/main.js',
  '/js/api.js',
  '/js/auth.js',
  '/js/conflict_panel.js',
  '/js/connection.js',
  '/js/contrast.js',
  '/js/dom.js',
  '/js/draft_editor.js',
  '/js/draft_index.js',
  '/js/drafts_api.js',
  '/js/events.js',
  '/js/form_memory.js',
  '/js/format.js',
  '/js/header.js',
  '/js/idea_picker.js',
  '/js/leave_guard.js',
  '/js/left_copies.js',
  '/js/load.js',
  '/js/media_panel.js',
  '/js/markdown_preview.js',
  '/js/merge3.js',
  '/js/notify.js',
  '/js/outbox.js',
  '/js/outbox_panel.js',
  '/js/page_title.js',
  '/js/play_from.js',
  '/js/request_id.js',
  '/js/search_box.js',
  '/js/search_hits.js',
  '/js/search_panel.js',
  '/js/server_probe.js',
  '/js/shortcuts.js',
  '/js/theme_picker.js',
  '/js/themes.js',
  '/js/timing.js',
  '/js/unsaved.js',
  '/js/unsaved_panel.js',
  '/js/upload.js',
  '/js/upload_form.js',
  '/js/windowed_list.js',
  '/js/views/capture.js',
  '/js/views/clarify.js',
  '/js/views/draft_detail.js',
  '/js/views/drafts.js',
  '/js/views/jobs.js',
  '/js/views/library_tabs.js',
  '/js/views/overview.js',
  '/js/views/removed.js',
  '/js/views/status.js',
  '/js/views/sync.js',
  '/vendor/diff/array.js',
  '/vendor/diff/base.js',
  '/vendor/marked.js',
  '/vendor/purify.js',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(SHELL_CACHE).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  const keep = new Set([SHELL_CACHE, API_CACHE]);
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => !keep.has(n)).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

// A refused token means the saved replies belong to a session that is over.
self.addEventListener('message', (event) => {
  if (event.data?.type === 'forget-api-cache') event.waitUntil(caches.delete(API_CACHE));
});

async function markedOffline(response) {
  const headers = new Headers(response.headers);
  headers.set('X-Murvelbox-Offline', '1');
  return new Response(await response.blob(), { status: response.status, statusText: response.statusText, headers });
}

// The reply goes to the page at once; the copy is stored beside it (waitUntil keeps the worker
// alive meanwhile). Waiting for the store first would hold a large listing back until all of it
// had arrived and been written.
function keepCopy(event, cacheName, key, response) {
  const copy = response.clone(); // now: the page starts reading the body right away
  event.waitUntil(caches.open(cacheName).then((cache) => cache.put(key, copy)).catch(() => {}));
}

async function apiNetworkFirst(event) {
  const { request } = event;
  try {
    const response = await fetch(request);
    if (response.ok) keepCopy(event, API_CACHE, request, response);
    return response;
  } catch (error) {
    const saved = await caches.match(request, { cacheName: API_CACHE });
    if (saved) return markedOffline(saved);
    throw error;
  }
}

async function shellNetworkFirst(event) {
  const { request } = event;
  const key = request.mode === 'navigate' ? '/' : request;
  try {
    const response = await fetch(request);
    if (response.ok && request.mode !== 'navigate') keepCopy(event, SHELL_CACHE, request, response);
    return response;
  } catch (error) {
    const saved = await caches.match(key, { cacheName: SHELL_CACHE, ignoreSearch: true });
    if (saved) return saved;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  if (url.pathname.startsWith('/media/') || url.pathname === '/api/events') return;
  // Search replies answer one moment's text and are never shown from a saved copy: offline, the
  // search box says that it needs the server. The ping asks whether the server is there at all.
  if (url.pathname === '/api/search' || url.pathname === '/api/ping') return;
  // Replies fetched with the token in the address are never stored.
  if (url.searchParams.has('token') && request.mode !== 'navigate') return;
  if (url.pathname.startsWith('/api/')) event.respondWith(apiNetworkFirst(event));
  else event.respondWith(shellNetworkFirst(event));
});
