// Messages for the user, read out by screen readers through a live region.
import { el } from './dom.js';

const region = () => document.getElementById('toasts');

export function notify(message, tone = 'info') {
  const node = el('div', { class: `toast toast-${tone}`, role: tone === 'error' ? 'alert' : 'status', text: message });
  region().append(node);
  setTimeout(() => node.remove(), tone === 'error' ? 8000 : 4000);
}

