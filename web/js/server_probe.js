// While something waits for the server (unsaved draft text, queued captures), a light request
// asks whether it is back: at once when the browser says it is online again or the page gets the
// focus, else with a growing pause. The first answer marks the dashboard connected, which sends
// what waits. Nothing is asked while nothing waits or while the server answers anyway.
import { isConnected, setConnection } from './connection.js';
import { timing } from './timing.js';

const waiters = new Set();
let timer = null;
let pause = 0;
let asking = false;

const somethingWaits = () => [...waiters].some((check) => check());

async function ask() {
  timer = null;
  if (asking || isConnected() || !somethingWaits()) {
    pause = 0;
    return;
  }
  asking = true;
  let answered = false;
  try {
    // The ping needs no token and is never answered from the offline copy.
    answered = (await fetch('/api/ping', { cache: 'no-store' })).ok;
  } catch {
    answered = false;
  } finally {
    asking = false;
  }
  if (answered) {
    pause = 0;
    setConnection({ online: true, stale: false });
    return;
  }
  pause = Math.min(pause ? pause * 2 : timing.probeFirstMs, timing.probeLongestMs);
  timer = setTimeout(ask, pause);
}

// Asks now (again), unless a question is already on its way.
export function probeServer() {
  clearTimeout(timer);
  pause = 0;
  timer = setTimeout(ask, 0);
}

// `check` tells whether something waits for the server; returns the remover.
export function waitForServer(check) {
  waiters.add(check);
  probeServer();
  return () => waiters.delete(check);
}

export function startServerProbe() {
  window.addEventListener('online', probeServer);
  window.addEventListener('focus', probeServer);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') probeServer();
  });
  window.addEventListener('murvel:connection', (event) => {
    if (!event.detail.online || event.detail.stale) probeServer();
  });
}
