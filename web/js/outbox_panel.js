// The captures waiting in this browser: pending ones, and ones the server refused with its reason.
import { button, el, section } from './dom.js';
import { listCaptures, onOutboxChange, removeCapture, retryCapture } from './outbox.js';

const KIND = { draft: 'New idea', ingest: 'Media URL' };

function captureRow(capture) {
  const refused = capture.state === 'refused';
  return el('li', { class: `outbox-row outbox-${capture.state}`, dataset: { state: capture.state } },
    el('p', {}, el('strong', { class: 'wrap-anywhere', text: capture.label }), ' ',
      el('span', { class: `chip chip-${refused ? 'danger' : 'warning'}`, text: refused ? 'refused' : 'pending' })),
    el('p', { class: 'muted small', text: `${KIND[capture.kind] ?? capture.kind}${capture.body.idea ? ` for ${capture.body.idea}` : ''}` }),
    refused ? el('p', { class: 'job-error', text: `The server said: ${capture.error}` }) : null,
    refused ? el('div', { class: 'row' },
      button('Try again', () => retryCapture(capture), { class: 'secondary', 'aria-label': `Send ${capture.label} again` }),
      button('Remove', () => removeCapture(capture.id), { class: 'danger', 'aria-label': `Remove ${capture.label}` })) : null);
}

export function outboxPanel() {
  const list = el('ul', { class: 'plain-list' });
  const node = section('Waiting to be sent', el('p', { class: 'muted small', text: 'Kept in this browser while the server could not be reached.' }), list);
  node.hidden = true;
  const refresh = async () => {
    const captures = await listCaptures().catch(() => []);
    node.hidden = !captures.length;
    list.replaceChildren(...captures.sort((a, b) => a.id - b.id).map(captureRow));
  };
  const dispose = onOutboxChange(refresh);
  refresh();
  return { node, dispose };
}
