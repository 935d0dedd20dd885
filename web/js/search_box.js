// The search box in the header: hits from drafts, packages, clarifications, transcripts and
// summaries as the user types. Only the reply to the newest text is shown; a slower reply to
// older text is dropped when it arrives.
import { api } from './api.js';
import { hitAddress } from './search_hits.js';
import { problemText, recordingPlayer, showHits, stillIndexing, summary } from './search_panel.js';
import { playFrom } from './play_from.js';
import { timing } from './timing.js';

const SHORTEST = 2; // the server answers shorter text with no hits

export function initSearch() {
  const box = document.getElementById('search');
  const input = document.getElementById('search-input');
  const panel = document.getElementById('search-panel');
  const status = panel.querySelector('.search-status');
  const listbox = document.getElementById('search-results');
  const player = panel.querySelector('.search-player');
  const more = panel.querySelector('.search-more');
  let shown = []; // { hit, node } in the order shown
  let results = []; // the hits shown so far, as the server sent them
  let total = 0;
  let shownFor = null; // the text the panel's content answers
  let active = -1;
  let asked = 0; // grows with every change of the text; a reply for an older turn is dropped
  let timer = null;
  let openOnArrival = false; // Enter was pressed before the hits for the text were in

  const highlight = (index) => {
    active = index;
    shown.forEach(({ node }, i) => node.setAttribute('aria-selected', String(i === index)));
    if (index < 0) {
      input.removeAttribute('aria-activedescendant');
      return;
    }
    input.setAttribute('aria-activedescendant', shown[index].node.id);
    shown[index].node.scrollIntoView({ block: 'nearest' });
  };
  const setOpen = (open) => {
    panel.hidden = !open;
    input.setAttribute('aria-expanded', String(open));
    if (open) return;
    highlight(-1);
    player.replaceChildren(); // a recording must not go on playing out of sight
  };
  const showMessage = (text, tone) => {
    status.textContent = text;
    status.className = `search-status${tone ? ` note note-${tone}` : ' muted small'}`;
  };
  const reset = () => {
    shown = [];
    results = [];
    more.hidden = true;
    shownFor = null;
    listbox.replaceChildren();
    panel.removeAttribute('aria-busy');
    showMessage('', null);
    setOpen(false);
  };

  const pick = (hit) => {
    const address = hitAddress(hit);
    if (address) {
      setOpen(false);
      location.hash = address;
    } else if (hit.kind === 'transcript' && hit.media_path) {
      const node = recordingPlayer(hit);
      player.replaceChildren(node);
      playFrom(node, Math.max(0, Number(hit.start) || 0));
    }
  };

  const search = async (text, turn) => {
    panel.setAttribute('aria-busy', 'true');
    let reply = null;
    let problem = null;
    try {
      reply = await api.get(`/api/search?q=${encodeURIComponent(text)}`);
    } catch (error) {
      problem = error;
    }
    if (turn !== asked) return; // the text changed meanwhile; its own reply is on the way
    panel.removeAttribute('aria-busy');
    shownFor = text;
    player.replaceChildren();
    shown = problem ? [] : showHits(listbox, reply.results, pick);
    results = problem ? [] : reply.results;
    total = problem ? 0 : Number(reply.total) || 0;
    more.hidden = shown.length >= total;
    if (problem) listbox.replaceChildren();
    const waiting = stillIndexing(problem);
    showMessage(problem ? problemText(problem) : summary(reply, shown.length), problem && !waiting ? 'danger' : null);
    if (waiting) {
      timer = setTimeout(() => {
        timer = null;
        if (turn === asked) search(text, turn);
      }, timing.searchIndexingRetryMs);
    }
    highlight(-1);
    // Only over a field the user is still in: a late reply must not cover the page.
    setOpen(box.contains(document.activeElement));
    if (openOnArrival && shown.length) pick(shown[0].hit);
    openOnArrival = false;
  };

  const searchNow = () => {
    clearTimeout(timer);
    openOnArrival = false; // Enter was meant for the text before this change
    const turn = ++asked;
    const text = input.value.trim();
    if (text.length < SHORTEST) {
      reset();
      return;
    }
    timer = setTimeout(() => {
      timer = null;
      search(text, turn);
    }, timing.searchDebounceMs);
  };

  // The next page of hits, below the ones shown.
  more.addEventListener('click', async () => {
    const text = shownFor;
    const turn = asked;
    let reply;
    try {
      reply = await api.get(`/api/search?q=${encodeURIComponent(text)}&offset=${results.length}`);
    } catch (error) {
      showMessage(problemText(error), 'danger');
      return;
    }
    if (turn !== asked) return;
    results = [...results, ...reply.results];
    total = Number(reply.total) || total;
    shown = showHits(listbox, results, pick);
    highlight(-1);
    showMessage(summary({ ...reply, total }, shown.length), null);
    const allShown = shown.length >= total || !reply.results.length;
    // A hidden button drops the focus, which would close the panel: it goes back to the field.
    if (allShown && document.activeElement === more) input.focus();
    more.hidden = allShown;
  });

  input.addEventListener('input', searchNow);
  // Coming back to the field shows its hits again; moving within the box changes nothing.
  input.addEventListener('focus', (event) => {
    if (box.contains(event.relatedTarget)) return;
    if (shownFor !== null && shownFor === input.value.trim()) setOpen(true);
  });
  box.addEventListener('focusout', (event) => {
    if (!box.contains(event.relatedTarget)) setOpen(false);
  });
  window.addEventListener('hashchange', () => setOpen(false));
  input.addEventListener('keydown', (event) => {
    if (event.isComposing) return; // the keys belong to the input method until the word is done
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!shown.length) return;
      setOpen(true);
      const step = event.key === 'ArrowDown' ? 1 : -1;
      highlight(active < 0 && step < 0 ? shown.length - 1 : (active + step + shown.length) % shown.length);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (shownFor === input.value.trim()) {
        if (shown.length) pick(shown[Math.max(active, 0)].hit);
      } else if (input.value.trim().length >= SHORTEST) {
        // Faster than the pause: ask at once and open the first hit when it is in.
        openOnArrival = true;
        if (timer) {
          clearTimeout(timer);
          timer = null;
          search(input.value.trim(), asked);
        }
      }
    }
  });
  // From the field or from a player in the panel: the first Escape closes the panel, the next
  // one clears the text.
  box.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.isComposing) return;
    event.preventDefault();
    if (!panel.hidden) {
      input.focus();
      setOpen(false);
    } else if (input.value) {
      input.value = '';
      searchNow();
    }
  });
}

// Puts the cursor in the search box with its text selected, ready for a new search.
export function focusSearch() {
  document.querySelector('.topbar')?.classList.add('search-open'); // folded away on a phone
  const input = document.getElementById('search-input');
  input?.focus();
  input?.select();
}
