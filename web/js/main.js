// Start-up: token, theme, navigation between views, offline support.
import { adoptTokenFromAddress } from './auth.js';
import { startLeftCopies } from './left_copies.js';
import { ensureToken } from './api.js';
import { clear, el } from './dom.js';
import { problemNote } from './load.js';
import { mayLeave } from './leave_guard.js';
import { startOutbox } from './outbox.js';
import { TITLES, setPageTitle } from './page_title.js';
import { initHeader, showCurrentSection } from './header.js';
import { initSearch } from './search_box.js';
import { startServerProbe } from './server_probe.js';
import { initShortcuts } from './shortcuts.js';
import { initThemePicker } from './theme_picker.js';
import { startPageHeartbeat } from './unsaved.js';

// Each view's code is fetched when the view is first shown, so the first paint waits only for
// the modules of the view it shows (the offline shell still holds them all).
const loaders = {
  overview: () => import('./views/overview.js'),
  capture: () => import('./views/capture.js'),
  drafts: () => import('./views/drafts.js'),
  draft: () => import('./views/draft_detail.js'),
  clarify: () => import('./views/clarify.js'),
  jobs: () => import('./views/jobs.js'),
  status: () => import('./views/status.js'),
  sync: () => import('./views/sync.js'),
};
const loaded = {};
const load = (view) => loaders[view]().then((module) => { loaded[view] = module; return module; });
let cleanup = null;
let shownHash = null;
let routing = 0; // the newest navigation; an older one still loading its view gives way

// Draws the view of the address: at once when its code is in, else once it arrived. The promise
// ends when the view is drawn.
function route() {
  if (location.hash === shownHash) return Promise.resolve();
  // Staying keeps the address of the view that is still shown.
  if (shownHash !== null && !mayLeave()) {
    history.replaceState(history.state, '', shownHash || location.pathname + location.search);
    return Promise.resolve();
  }
  shownHash = location.hash;
  const [name, ...args] = location.hash.slice(1).split('/');
  const view = loaders[name] ? name : 'overview';
  const turn = ++routing;
  cleanup?.();
  cleanup = null;
  const main = clear(document.getElementById('view'));
  for (const link of document.querySelectorAll('.nav a')) {
    const current = link.dataset.view === (view === 'draft' ? 'drafts' : view);
    if (current) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
    if (current) showCurrentSection(link);
  }
  // Before the view draws, so a view can name itself more precisely.
  setPageTitle(TITLES[view] ?? 'Murvelbox');
  const draw = (module) => {
    if (turn === routing) cleanup = module.render(main, args.map(decodeURIComponent)) ?? null;
  };
  if (loaded[view]) return Promise.resolve(draw(loaded[view]));
  return load(view).then(draw, (error) => {
    // Offline before the worker kept a copy of this view.
    if (turn === routing) main.replaceChildren(el('h1', { text: TITLES[view] }), problemNote(error));
  });
}

async function start() {
  adoptTokenFromAddress();
  initThemePicker();
  initHeader();
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('/sw.js').catch(() => {
      // Without a service worker the dashboard still works, only not offline.
    });
  }
  startPageHeartbeat();
  startServerProbe();
  await ensureToken();
  startOutbox();
  startLeftCopies();
  initShortcuts();
  initSearch();
  window.addEventListener('hashchange', () => {
    route();
    // After a view drawn at once, so the next Tab reaches its first field; the views' code is
    // fetched right after the first paint, so that is the usual case.
    document.getElementById('view').focus({ preventScroll: true });
  });
  await route();
  for (const view of Object.keys(loaders)) load(view).catch(() => {});
}

start();
