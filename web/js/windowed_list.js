// A list that keeps only the rows near the screen in the page, so ten thousand drafts cost as
// much as thirty. Rows have one height (measured from a drawn row, so it follows the text size)
// and are placed by their position; the page itself scrolls.
import { el } from './dom.js';

const OVERSCAN = 8;

export function windowedList({ className, makeRow, emptyRow, label }) {
  const list = el('ul', { class: `${className} windowed`, 'aria-label': label });
  let items = [];
  let rowHeight = 0;
  let drawn = '';
  let frame = 0;

  const measure = () => {
    if (!items.length) return;
    const probe = makeRow(items[0], 0);
    probe.style.position = 'absolute';
    probe.style.visibility = 'hidden';
    list.append(probe);
    rowHeight = probe.offsetHeight || 64;
    probe.remove();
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
    if (!rowHeight) measure();
    const top = -list.getBoundingClientRect().top;
    const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN);
    const last = Math.min(items.length, Math.ceil((top + innerHeight) / rowHeight) + OVERSCAN);
    const key = `${first}:${last}:${rowHeight}`;
    if (key === drawn) return;
    drawn = key;
    list.style.height = `${items.length * rowHeight}px`;
    const rows = [];
    for (let i = first; i < last; i++) {
      const row = makeRow(items[i], i);
      row.style.top = `${i * rowHeight}px`;
      row.setAttribute('aria-posinset', String(i + 1));
      row.setAttribute('aria-setsize', String(items.length));
      rows.push(row);
    }
    list.replaceChildren(...rows);
  };

  const schedule = () => {
    frame ||= requestAnimationFrame(draw);
  };
  const onResize = () => {
    rowHeight = 0;
    drawn = '';
    schedule();
  };
  window.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('resize', onResize);

  return {
    node: list,
    show(next) {
      items = next;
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
