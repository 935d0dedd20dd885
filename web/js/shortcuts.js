import { focusSearch } from './search_box.js';

// Keys for the common moves, ignored while the user types in a field: "/" goes to the search
// box in the header, "n" starts a new idea. Ctrl+S / Cmd+S belongs to the draft editor.
function typing(target) {
  return target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
}

// Focuses a field of the view once it is drawn.
function focusWhenShown(selector) {
  const started = Date.now();
  const attempt = () => {
    const node = document.querySelector(selector);
    if (node) node.focus();
    else if (Date.now() - started < 2000) requestAnimationFrame(attempt);
  };
  attempt();
}

const KEYS = {
  '/': focusSearch,
  n: () => {
    location.hash = '#capture';
    focusWhenShown('main input[name="title"]');
  },
};

export function initShortcuts() {
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
    if (document.querySelector('dialog[open]')) return;
    const action = KEYS[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });
}
