// "Not yet saved": every draft whose text is kept in this browser and no open editor holds, in
// one place (Overview and Drafts), each with what happens to it and the way to it.
import { el, section } from './dom.js';
import { timing } from './timing.js';
import { leftCopies, onCopiesChange } from './unsaved.js';

function state(copy) {
  if (copy.aside) return 'set aside when the file\u2019s version was taken: open it to restore';
  if (copy.conflict) return 'the file changed meanwhile: open it to merge';
  if (copy.offline) return 'saved as soon as the server answers';
  return 'left before it was saved: open it to restore or discard';
}

function when(copy) {
  const time = new Date(copy.at);
  return Number.isNaN(time.getTime()) ? '' : ` (from ${time.toLocaleString()})`;
}

export function unsavedPanel() {
  const list = el('ul', { class: 'plain-list' });
  const node = section('Not yet saved',
    el('p', { class: 'muted small', text: 'Draft text kept in this browser and not in the file yet.' }), list);
  node.classList.add('unsaved-panel');
  const refresh = () => {
    const copies = leftCopies();
    node.hidden = !copies.length;
    list.replaceChildren(...copies.map((copy) => el('li', { class: 'unsaved-row' },
      el('a', { class: 'wrap-anywhere', href: `#draft/drafts/${encodeURIComponent(copy.filename)}`, text: copy.filename }),
      el('span', { class: 'muted small', text: ` \u2014 ${state(copy)}${when(copy)}` }))));
  };
  const stop = onCopiesChange(refresh);
  // Copies of a page that crashed are offered once it stopped saying it is open.
  const timer = setInterval(refresh, timing.heartbeatMs);
  refresh();
  return { node, dispose: () => { stop(); clearInterval(timer); } };
}
