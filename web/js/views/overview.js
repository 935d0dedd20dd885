// Overview: statistics, recent drafts and active jobs.
import { api } from '../api.js';
import { el, section, statusChip } from '../dom.js';
import { loadInto } from '../load.js';

const STATS = [
  ['Drafts', 'total_drafts', 'accent'],
  ['Packages', 'total_packages', 'success'],
  ['Scored', 'scored_count', 'warning'],
  ['Unscored', 'unscored_count', 'muted'],
  ['Needs clarification', 'needs_clarification_count', 'warning'],
  ['Clarified', 'clarified_count', 'success'],
  ['Uncertain', 'flagged_uncertain_count', 'danger'],
];

export function statsPanel() {
  const stats = el('div', { class: 'stats' });
  loadInto(stats, () => api.get('/api/stats'), (data) => {
    stats.append(...STATS.map(([label, key, tone]) =>
      el('div', { class: `stat stat-${tone}` }, el('strong', { text: data?.[key] ?? 0 }), el('span', { text: label }))));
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
  loadInto(recent, () => api.get('/api/drafts'), (list) => {
    if (!list.length) return recent.append(el('p', { class: 'muted', text: 'No drafts yet.' }));
    recent.append(el('ul', { class: 'tiles' }, list.slice(0, 5).map((d) =>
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
