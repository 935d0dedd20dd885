// Delays the dashboard waits for. Tests set `window.murvelTiming` before the page loads so they
// never sit through the real periods.
const defaults = {
  autosaveMs: 3000, // pause in typing before the editor saves by itself
  outboxRetryMs: 15000, // how often queued captures are tried again while the server is away
  searchDebounceMs: 150, // pause in typing before the header search asks the server
  searchIndexingRetryMs: 2000, // a search met an index still being built: asked again after this
  probeFirstMs: 1000, // first pause before asking again whether the server is back; it doubles
  probeLongestMs: 30000, // up to this
  heartbeatMs: 5000, // how often a page says it is still open (its unsaved copies are its own)
};

export const timing = { ...defaults, ...(globalThis.murvelTiming ?? {}) };
