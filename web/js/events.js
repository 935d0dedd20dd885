// Live job events over the server's event stream. EventSource cannot send headers, so the token
// travels in the query. On failure the stream is reopened with a growing delay (1 s up to 30 s),
// and listeners are told when the stream opens so they can reload what they missed.
import { getToken } from './auth.js';

const MIN_DELAY_MS = 1000;
const MAX_DELAY_MS = 30000;

export class JobEvents {
  constructor() {
    this.listeners = new Set();
    this.source = null;
    this.delay = MIN_DELAY_MS;
    this.timer = null;
    this.state = 'closed';
  }

  // listener({ kind: 'event', event } | { kind: 'state', state, retryInMs })
  subscribe(listener) {
    this.listeners.add(listener);
    listener({ kind: 'state', state: this.state });
    if (!this.source && !this.timer) this.open();
    return () => {
      this.listeners.delete(listener);
      // Nobody is watching: no stream held open on the server, no reconnect timer.
      if (!this.listeners.size) this.close();
    };
  }

  emit(message) {
    for (const listener of this.listeners) listener(message);
  }

  setState(state, retryInMs) {
    this.state = state;
    this.emit({ kind: 'state', state, retryInMs });
  }

  open() {
    this.timer = null;
    if (!getToken()) {
      this.scheduleReconnect();
      return;
    }
    this.setState('connecting');
    const source = new EventSource(`/api/events?token=${encodeURIComponent(getToken())}`);
    this.source = source;
    source.onopen = () => {
      this.delay = MIN_DELAY_MS;
      this.setState('live');
    };
    source.onmessage = (message) => {
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;
      }
      this.emit({ kind: 'event', event });
    };
    source.onerror = () => {
      // The browser's own retry would hammer a server that answers 503; take over with backoff.
      source.close();
      if (this.source === source) this.source = null;
      this.scheduleReconnect();
    };
  }

  scheduleReconnect() {
    const wait = this.delay;
    this.delay = Math.min(this.delay * 2, MAX_DELAY_MS);
    this.setState('retrying', wait);
    this.timer = setTimeout(() => this.open(), wait);
  }

  close() {
    clearTimeout(this.timer);
    this.timer = null;
    this.source?.close();
    this.source = null;
    this.setState('closed');
  }
}

export const jobEvents = new JobEvents();
