// Offline support. The app shell is kept in a cache and served when the network fails. API
// reads go to the network first; a saved reply is used only when the server cannot be reached,
// and is marked so the page can say that it shows saved data. Media and the event stream are
// never cached.
const SHELL_CACHE = 'murvelbox-shell-v3';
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
  '/js/format.js',
  '/js/idea_picker.js',
  '/js/leave_guard.js',
  '/js/load.js',
  '/js/media_panel.js',
  '/js/markdown_preview.js',
  '/js/merge.js',
  '/js/notify.js',
  '/js/outbox.js',
  '/js/outbox_panel.js',
  '/js/page_title.js',
  '/js/shortcuts.js',
  '/js/theme_picker.js',
  '/js/themes.js',
  '/js/timing.js',
  '/js/unsaved.js',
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

async function apiNetworkFirst(request) {
  try {
    const response = await fetch(request);
    if (response.ok) {
      const cache = await caches.open(API_CACHE);
      await cache.put(request, response.clone());
    }
    return response;
  } catch (error) {
    const saved = await caches.match(request, { cacheName: API_CACHE });
    if (saved) return markedOffline(saved);
    throw error;
  }
}

async function shellNetworkFirst(request) {
  const key = request.mode === 'navigate' ? '/' : request;
  try {
    const response = await fetch(request);
    if (response.ok && request.mode !== 'navigate') {
      const cache = await caches.open(SHELL_CACHE);
      await cache.put(request, response.clone());
    }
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
  // Replies fetched with the token in the address are never stored.
  if (url.searchParams.has('token') && request.mode !== 'navigate') return;
  if (url.pathname.startsWith('/api/')) event.respondWith(apiNetworkFirst(request));
  else event.respondWith(shellNetworkFirst(request));
});
