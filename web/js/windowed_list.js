// A list that keeps only the rows near the screen in the page, so ten thousand drafts cost as
// much as thirty. Rows are placed by their position; the page itself scrolls. A row's height is
// known once it has been drawn (rows whose details wrap on a narrow screen or with large text are
// taller); rows not drawn yet count with the height of the first one.
import { el } from './dom.js';

const OVERSCAN = 8;

export function windowedList({ className, makeRow, emptyRow, label }) {
  const list = el('ul', { class: `${className} windowed`, 'aria-label': label });
  let items = [];
  let heights = []; // measured heights by item position; holes are estimated
  let estimate = 0;
  let offsets = null; // offsets[i]: the top of row i; offsets[items.length]: the whole height
  let drawn = '';
  let frame = 0;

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

  const place = (rows, first) => {
    rows.forEach((row, k) => { row.style.top = `${offsets[first + k]}px`; });
    list.style.height = `${offsets[items.length]}px`;
  };

  const draw = () => {
    frame = 0;
    if (!list.isConnected) return;
    if (!items.length) {
      list.style.height = '';
      list.replaceChildren(emptyRow());
      drawn = '';
      return;
    }
    if (!estimate) {
      measureEstimate();
      offsets = null;
    }
    if (!offsets) layout();
    const top = -list.getBoundingClientRect().top;
    const first = Math.max(0, rowAt(top) - OVERSCAN);
    const last = Math.min(items.length, rowAt(top + innerHeight) + 1 + OVERSCAN);
    const key = `${first}:${last}:${offsets[items.length]}`;
    if (key === drawn) return;
    const rows = [];
    for (let i = first; i < last; i++) {
      const row = makeRow(items[i], i);
      row.setAttribute('aria-posinset', String(i + 1));
      row.setAttribute('aria-setsize', String(items.length));
      rows.push(row);
    }
    place(rows, first);
    list.replaceChildren(...rows);
    // The drawn rows' real heights, then their final places, before the frame is painted.
    let changed = false;
    rows.forEach((row, k) => {
      const height = row.offsetHeight;
      if (height && height !== (heights[first + k] ?? estimate)) {
        heights[first + k] = height;
        changed = true;
      }
    });
    if (changed) {
      layout();
      place(rows, first);
    }
    drawn = `${first}:${last}:${offsets[items.length]}`;
  };

  const schedule = () => {
    frame ||= requestAnimationFrame(draw);
  };
  const onResize = () => {
    heights = [];
    estimate = 0;
    drawn = '';
    schedule();
  };
  window.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('resize', onResize);

  return {
    node: list,
    show(next) {
      items = next;
      heights = [];
      offsets = null;
      drawn = '';
      draw();
    },
    dispose() {
      cancelAnimationFrame(frame);
      window.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', onResize);
    },
  };
}
