// The drop-down of the header search: hits grouped by kind with the matched words marked, or a
// message. Server text only ever becomes text nodes.
import { mediaUrl } from './api.js';
import { el } from './dom.js';
import { clock, groupHits, hitAddress, snippetParts } from './search_hits.js';

let counter = 0;

function snippet(hit) {
  const parts = snippetParts(hit.snippet, hit.highlights);
  return el('span', { class: 'search-snippet' }, parts.map((part) => (part.marked ? el('mark', { text: part.text }) : part.text)));
}

function where(hit) {
  const place = hit.kind === 'transcript' ? `${clock(hit.start)} \u00b7 ${hit.media_path ?? ''}` : hit.filename ?? '';
  return hitAddress(hit) ? place : `${place} \u00b7 its draft is gone`;
}

function option(hit, pick) {
  return el('div', {
    id: `search-hit-${++counter}`, role: 'option', class: 'search-hit', 'aria-selected': 'false',
    onmousedown: (event) => event.preventDefault(), // the field keeps the focus
    onclick: () => pick(hit),
  },
  el('span', { class: 'search-hit-title', text: hit.title || hit.idea || hit.filename || '' }),
  el('span', { class: 'search-hit-where muted small', text: where(hit) }),
  snippet(hit));
}

// Fills the list box; returns the hits in the order shown, beside their option nodes.
export function showHits(listbox, results, pick) {
  const shown = [];
  listbox.replaceChildren(...groupHits(results).map((group) => {
    const headingId = `search-group-${++counter}`;
    const options = group.hits.map((hit) => {
      const node = option(hit, pick);
      shown.push({ hit, node });
      return node;
    });
    return el('div', { role: 'group', class: 'search-group', 'aria-labelledby': headingId },
      el('div', { id: headingId, class: 'search-group-title', role: 'presentation', text: group.heading }), options);
  }));
  return shown;
}

export function summary(reply, shownCount) {
  if (!shownCount) return `Nothing found for \u201c${reply.query}\u201d.`;
  const total = Number(reply.total) || shownCount;
  return total > shownCount ? `The best ${shownCount} of ${total} hits.` : `${shownCount} hit${shownCount === 1 ? '' : 's'}.`;
}

// The server is still building its index: the search is asked again shortly.
export function stillIndexing(error) {
  return Boolean(error && error.status === 503 && error.data && error.data.indexing);
}

export function problemText(error) {
  if (stillIndexing(error)) return 'Still indexing the library: searching again in a moment…';
  if (error.offline) return 'Search needs the server, which cannot be reached right now.';
  if (error.unavailable) return 'Search is not available on this server.';
  if (error.status === 400) return error.message;
  return `Search failed: ${error.message}`;
}

const AUDIO = /\.(mp3|wav|m4a|aac|ogg|oga|opus|flac|weba)$/i;

// A player for a transcript hit whose draft is gone: the recording can still be heard.
export function recordingPlayer(hit) {
  const parts = hit.media_path.split('/');
  const src = mediaUrl(parts[0], parts.slice(1, -1).join('/'), parts[parts.length - 1]);
  const label = `Play ${hit.media_path} from ${clock(hit.start)}`;
  return el(AUDIO.test(hit.media_path) ? 'audio' : 'video', { controls: true, preload: 'metadata', src, 'aria-label': label });
}
