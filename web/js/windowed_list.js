// A list that keeps only the rows near the screen in the page, so ten thousand drafts cost as
// much as thirty. Rows are placed by their position; the page itself scrolls. A row's height is
// known once it has been drawn (rows whose details wrap on a narrow screen or with large text are
// taller); rows not drawn yet count with the height of the first one.
//
// Rows stay in the page while they are near the screen (scrolling adds and removes only the rows
// at the edges), and the row that holds the focus stays whatever the scrolling does. The keyboard
// reaches every row: Tab goes through the rows' links and buttons in order and leaves the list
// after its last row (Shift+Tab back in lands on the last row); arrow keys, Page Up/Down, Home and
// End move between rows, and the drawn part follows the focus.
import { el } from './dom.js';

const OVERSCAN = 8;
const FOCUSABLE = 'a[href], button:not([disabled]), input, select, textarea, [tabindex]:not([tabindex="-1"])';

export function keysHint() {
  return el('p', { class: 'muted small list-keys', text: 'In the list: \u2191 and \u2193 move between rows, Home and End go to the first and the last.' });
}

export function windowedList({ className, makeRow, emptyRow, label }) {
  const list = el('ul', { class: `${className} windowed`, 'aria-label': label });
  let items = [];
  let heights = []; // measured heights by item position; holes are estimated
  let estimate = 0;
  let offsets = null; // offsets[i]: the top of row i; offsets[items.length]: the whole height
  let rows = new Map(); // item position -> its row in the page
  let frame = 0;
  let tabbing = null; // "forward" or "back" while a Tab key press moves the focus

  const measureEstimate = () => {
    const probe = makeRow(items[0], 0);
    probe.style.position = 'absolute';
    probe.style.visibility = 'hidden';
    list.append(probe);
    estimate = probe.offsetHeight || 64;
    probe.remove();
  };

  const layout = () => {
    offsets = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i] + (heights[i] ?? estimate);
  };

  // The last row whose top is at or above `y`.
  const rowAt = (y) => {
    let low = 0;
    let high = items.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (offsets[mid] <= y) low = mid;
      else high = mid - 1;
    }
    return low;
  };

  const indexOf = (node) => {
    const row = node instanceof Element ? node.closest('li[data-index]') : null;
    return row && row.parentNode === list ? Number(row.dataset.index) : -1;
  };
  const focusedIndex = () => indexOf(document.activeElement);

  const newRow = (i) => {
    const row = makeRow(items[i], i);
    row.dataset.index = String(i);
    row.setAttribute('aria-posinset', String(i + 1));
    row.setAttribute('aria-setsize', String(items.length));
    return row;
  };

  // Draws the rows around the screen, and around `anchor` (a row the focus goes to), keeping the
  // focused row; reuses the rows already drawn.
  const draw = (anchor = -1) => {
    cancelAnimationFrame(frame);
    frame = 0;
    if (!list.isConnected) return;
    if (!items.length) {
      rows = new Map();
      list.style.height = '';
      list.replaceChildren(emptyRow());
      return;
    }
    if (!estimate) {
      measureEstimate();
      offsets = null;
    }
    if (!offsets) layout();
    const top = -list.getBoundingClientRect().top;
    const wanted = new Set();
    const addRange = (from, to) => {
      for (let i = Math.max(0, from); i < Math.min(items.length, to); i++) wanted.add(i);
    };
    addRange(rowAt(top) - OVERSCAN, rowAt(top + innerHeight) + 1 + OVERSCAN);
    if (anchor >= 0) addRange(anchor - OVERSCAN, anchor + 1 + OVERSCAN);
    const focused = focusedIndex();
    if (focused >= 0) wanted.add(focused);

    for (const [i, row] of rows) {
      if (wanted.has(i)) continue;
      row.remove();
      rows.delete(i);
    }
    const added = [];
    const order = [...wanted].sort((a, b) => a - b);
    order.forEach((i, position) => {
      let row = rows.get(i);
      if (!row) {
        row = newRow(i);
        rows.set(i, row);
        added.push(i);
      }
      // Only rows that are not in place move; the focused one never has to.
      if (list.children[position] !== row) list.insertBefore(row, list.children[position] ?? null);
    });
    // The new rows' real heights, then every drawn row's place, before the frame is painted.
    let changed = false;
    for (const i of added) {
      const height = rows.get(i).offsetHeight;
      if (height && height !== (heights[i] ?? estimate)) {
        heights[i] = height;
        changed = true;
      }
    }
    if (changed) layout();
    // Only rows whose place changed are touched, so a frame of scrolling styles a few rows.
    for (const [i, row] of rows) {
      const top = `${offsets[i]}px`;
      if (row.style.top !== top) row.style.top = top;
    }
    const height = `${offsets[items.length]}px`;
    if (list.style.height !== height) list.style.height = height;
  };

  const schedule = () => {
    frame ||= requestAnimationFrame(() => draw());
  };

  // Puts the focus on a row's first (or last) control, drawing the rows around it first.
  const focusRow = (index, which = 'first') => {
    const i = Math.max(0, Math.min(items.length - 1, index));
    if (!items.length) return;
    draw(i);
    const controls = rows.get(i)?.querySelectorAll(FOCUSABLE) ?? [];
    const target = which === 'last' ? controls[controls.length - 1] : controls[0];
    if (!target) return;
    target.focus({ preventScroll: true });
    rows.get(i).scrollIntoView({ block: 'nearest' });
  };

  const pageRows = () => Math.max(1, Math.floor(innerHeight / (estimate || 64)) - 1);
  const KEYS = {
    ArrowDown: (i) => i + 1,
    ArrowUp: (i) => i - 1,
    PageDown: (i) => i + pageRows(),
    PageUp: (i) => i - pageRows(),
    Home: () => 0,
    End: () => items.length - 1,
  };
  list.addEventListener('keydown', (event) => {
    const move = KEYS[event.key];
    const index = indexOf(event.target);
    if (!move || index < 0 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    focusRow(move(index));
  });

  // Tab into the list from before it starts at the first row, Shift+Tab from after it at the
  // last one, whichever rows happen to be drawn; moving within the list keeps enough rows drawn
  // around the focus for the next Tab.
  const onTab = (event) => {
    if (event.key !== 'Tab') return;
    tabbing = event.shiftKey ? 'back' : 'forward';
    setTimeout(() => { tabbing = null; });
  };
  document.addEventListener('keydown', onTab, true);
  list.addEventListener('focusin', (event) => {
    const index = indexOf(event.target);
    if (index < 0) return;
    const from = event.relatedTarget;
    const fromOutside = !(from instanceof Node) || !list.contains(from);
    if (tabbing && fromOutside && from instanceof Node) {
      const cameBack = tabbing === 'back';
      const wantedIndex = cameBack ? items.length - 1 : 0;
      if (index !== wantedIndex) {
        focusRow(wantedIndex, cameBack ? 'last' : 'first');
        return;
      }
    }
    draw(index);
  });

  const onResize = () => {
    heights = [];
    estimate = 0;
    offsets = null;
    schedule();
  };
  window.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('resize', onResize);

  return {
    node: list,
    show(next) {
      const hadFocus = focusedIndex();
      items = next;
      heights = [];
      offsets = null;
      rows = new Map();
      list.replaceChildren();
      draw();
      // The focus was on a row that is redrawn (a restored draft left the list): it goes to the
      // row now at that place.
      if (hadFocus >= 0 && items.length) focusRow(Math.min(hadFocus, items.length - 1));
    },
    dispose() {
      cancelAnimationFrame(frame);
      window.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', onResize);
      document.removeEventListener('keydown', onTab, true);
    },
  };
}
