// Start-up: token, theme, navigation between views, offline support.
import { adoptTokenFromAddress } from './auth.js';
import { ensureToken } from './api.js';
import { clear } from './dom.js';
import { mayLeave } from './leave_guard.js';
import { startOutbox } from './outbox.js';
import { TITLES, setPageTitle } from './page_title.js';
import { initShortcuts } from './shortcuts.js';
import { initThemePicker } from './theme_picker.js';
import * as overview from './views/overview.js';
import * as capture from './views/capture.js';
import * as drafts from './views/drafts.js';
import * as draft from './views/draft_detail.js';
import * as clarify from './views/clarify.js';
import * as jobs from './views/jobs.js';
import * as status from './views/status.js';
import * as sync from './views/sync.js';

const views = { overview, capture, drafts, draft, clarify, jobs, status, sync };
let cleanup = null;
let shownHash = null;

function route() {
  if (location.hash === shownHash) return;
  // Staying keeps the address of the view that is still shown.
  if (shownHash !== null && !mayLeave()) {
    history.replaceState(history.state, '', shownHash || location.pathname + location.search);
    return;
  }
  shownHash = location.hash;
  const [name, ...args] = location.hash.slice(1).split('/');
  const view = views[name] ? name : 'overview';
  cleanup?.();
  const main = clear(document.getElementById('view'));
  for (const link of document.querySelectorAll('.nav a')) {
    const current = link.dataset.view === (view === 'draft' ? 'drafts' : view);
    if (current) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  // Before the view draws, so a view can name itself more precisely.
  setPageTitle(TITLES[view] ?? 'Murvelbox');
  cleanup = views[view].render(main, args.map(decodeURIComponent)) ?? null;
}

async function start() {
  adoptTokenFromAddress();
  initThemePicker();
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('/sw.js').catch(() => {
      // Without a service worker the dashboard still works, only not offline.
    });
  }
  await ensureToken();
  startOutbox();
  initShortcuts();
  window.addEventListener('hashchange', () => {
    route();
    document.getElementById('view').focus({ preventScroll: true });
  });
  route();
}

start();
