// Overview: what waits to be saved, statistics, recent drafts and active jobs; on an empty library,
// the first steps instead.
import { api } from '../api.js';
import { el, section, statusChip } from '../dom.js';
import { newestFirst } from '../draft_index.js';
import { listIdeas } from '../drafts_api.js';
import { loadInto } from '../load.js';
import { unsavedPanel } from '../unsaved_panel.js';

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

function statTiles(data) {
  return STATS.map(([label, key, tone, href]) =>
    el('a', { class: `stat stat-${tone}`, href }, el('strong', { text: data?.[key] ?? 0 }), el('span', { text: label })));
}

export function statsPanel() {
  const stats = el('div', { class: 'stats' });
  loadInto(stats, () => api.get('/api/stats'), (data) => stats.append(...statTiles(data)));
  return stats;
}

const isEmptyLibrary = (data) => !['total_drafts', 'total_packages', 'needs_clarification_count', 'clarified_count']
  .some((key) => Number(data?.[key]) > 0);

// The first steps, where the statistics would all read zero.
function firstRunCard() {
  return el('section', { class: 'card first-run' },
    el('h2', { text: 'Your library is empty' }),
    el('p', { text: 'Ideas you capture here are kept as Markdown files on your server.' }),
    el('div', { class: 'row' },
      el('a', { class: 'button-link', href: '#capture', text: 'Capture your first idea' }),
      el('a', { class: 'button-link secondary', href: '#capture/url', text: 'Paste a video URL' })));
}

function recentDrafts(recent) {
  loadInto(recent, () => listIdeas('drafts', ['filename', 'title', 'status', 'date', 'modified', 'is_scored']), (list) => {
    if (!list.length) return recent.append(el('p', { class: 'muted', text: 'No drafts yet.' }));
    recent.append(el('ul', { class: 'tiles' }, newestFirst(list).slice(0, 5).map((d) =>
      el('li', {},
        el('a', { href: `#draft/drafts/${encodeURIComponent(d.filename)}`, text: d.title || 'Untitled' }),
        ' ', statusChip(d.status || 'Draft'),
        d.is_scored ? el('span', { class: 'star', title: 'Scored', 'aria-label': 'scored', text: '\u2605' }) : null))));
  });
}

export function render(main) {
  const unsaved = unsavedPanel();
  const top = el('div');
  const active = el('div');
  main.append(el('h1', { text: 'Overview' }), unsaved.node, top);
  loadInto(top, () => api.get('/api/stats'), (data) => {
    const jobs = section('Active jobs', active);
    if (isEmptyLibrary(data)) {
      top.append(firstRunCard(), jobs);
      return;
    }
    const recent = el('div');
    top.append(section('Statistics', el('div', { class: 'stats' }, statTiles(data))),
      el('div', { class: 'columns' }, section('Recent drafts', recent), jobs));
    recentDrafts(recent);
  });
  loadInto(active, () => api.get('/api/jobs'), (jobs) => {
    const running = jobs.filter((j) => j.status === 'queued' || j.status === 'running').slice(0, 5);
    if (!running.length) return active.append(el('p', { class: 'muted', text: 'No active jobs.' }));
    active.append(el('ul', { class: 'tiles' }, running.map((j) =>
      el('li', {}, el('code', { text: `#${j.id} ${j.type}` }), ' ', el('span', { text: j.idea }), ' ', statusChip(j.status)))));
  });
  return unsaved.dispose;
}
