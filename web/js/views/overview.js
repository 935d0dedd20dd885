// Overview: statistics, recent drafts and active jobs.
import { api } from '../api.js';
import { el, section, statusChip } from '../dom.js';
import { listIdeas } from '../drafts_api.js';
import { loadInto } from '../load.js';

// Label, key, tone and the list the figure stands for.
const STATS = [
  ['Drafts', 'total_drafts', 'accent', '#drafts'],
  ['Packages', 'total_packages', 'success', '#drafts/packages'],
  ['Scored', 'scored_count', 'warning', '#drafts/drafts/scored'],
  ['Unscored', 'unscored_count', 'muted', '#drafts/drafts/unscored'],
  ['Needs clarification', 'needs_clarification_count', 'warning', '#clarify'],
  ['Clarified', 'clarified_count', 'success', '#clarify'],
  ['Uncertain', 'flagged_uncertain_count', 'danger', '#drafts/drafts/uncertain'],
];

// Most recently changed first: by the draft's date, then by the file's modification time when
// the record carries one.
function newestFirst(list) {
  const key = (d) => `${d.date ?? ''}|${d.modified ?? ''}`;
  return [...list].sort((a, b) => key(b).localeCompare(key(a)));
}

export function statsPanel() {
  const stats = el('div', { class: 'stats' });
  loadInto(stats, () => api.get('/api/stats'), (data) => {
    stats.append(...STATS.map(([label, key, tone, href]) =>
      el('a', { class: `stat stat-${tone}`, href }, el('strong', { text: data?.[key] ?? 0 }), el('span', { text: label }))));
  });
  return stats;
}

export function render(main) {
  const recent = el('div');
  const active = el('div');
  main.append(
    el('h1', { text: 'Overview' }),
    section('Statistics', statsPanel()),
    el('div', { class: 'columns' }, section('Recent drafts', recent), section('Active jobs', active)),
  );
  loadInto(recent, () => listIdeas('drafts', ['filename', 'title', 'status', 'date', 'is_scored']), (list) => {
    if (!list.length) return recent.append(el('p', { class: 'muted', text: 'No drafts yet.' }));
    recent.append(el('ul', { class: 'tiles' }, newestFirst(list).slice(0, 5).map((d) =>
      el('li', {},
        el('a', { href: `#draft/drafts/${encodeURIComponent(d.filename)}`, text: d.title || 'Untitled' }),
        ' ', statusChip(d.status || 'Draft'),
        d.is_scored ? el('span', { class: 'star', title: 'Scored', 'aria-label': 'scored', text: '\u2605' }) : null))));
  });
  loadInto(active, () => api.get('/api/jobs'), (jobs) => {
    const running = jobs.filter((j) => j.status === 'queued' || j.status === 'running').slice(0, 5);
    if (!running.length) return active.append(el('p', { class: 'muted', text: 'No active jobs.' }));
    active.append(el('ul', { class: 'tiles' }, running.map((j) =>
      el('li', {}, el('code', { text: `#${j.id} ${j.type}` }), ' ', el('span', { text: j.idea }), ' ', statusChip(j.status)))));
  });
}
