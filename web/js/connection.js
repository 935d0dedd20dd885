// Connection marker in the header: online, offline, or online but showing saved replies.
let state = null; // unknown until the first call ends

export function setConnection(next) {
  if (state && next.online === state.online && next.stale === state.stale) return;
  state = next;
  const marker = document.getElementById('connection');
  if (!marker) return;
  marker.dataset.state = !state.online ? 'offline' : state.stale ? 'stale' : 'online';
  marker.querySelector('.label').textContent = !state.online
    ? 'Offline'
    : state.stale
      ? 'Offline \u2014 showing saved data'
      : 'Connected';
  // Captures queued while offline go out as soon as the server answers again.
  window.dispatchEvent(new CustomEvent('murvel:connection', { detail: state }));
}

// True once the server answered and while nothing since said otherwise.
export function isConnected() {
  return Boolean(state?.online && !state.stale);
}

export function onConnected(listener) {
  const handler = (event) => {
    if (event.detail.online && !event.detail.stale) listener();
  };
  window.addEventListener('murvel:connection', handler);
  return () => window.removeEventListener('murvel:connection', handler);
}
