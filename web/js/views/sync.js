// Peer sync: status, conflicts with their resolution, dead-letter entries.
import { api } from '../api.js';
import { busy, button, el, field, section } from '../dom.js';
import { loadInto } from '../load.js';
import { notify } from '../notify.js';

function post(node, label, route, body, reload) {
  return busy(node, async () => {
    try {
      await api.post(route, body);
      notify(`${label} done`, 'success');
      reload();
    } catch (error) {
      notify(`${label} failed: ${error.message}`, 'error');
    }
  });
}

function statusPanel(status) {
  const dlq = status.dead_letter_queue ?? {};
  const facts = [
    ['State', `${status.status}${status.message ? ` \u2014 ${status.message}` : ''}`],
    ['Device', `${status.device_name ?? ''} (${status.device_id ?? ''})`],
    ['Online', status.is_online ? 'yes' : 'no'],
    ['Ledger sequence', status.max_seq],
    ['Pending changes', status.pending_changes],
    ['Offline captures', status.offline_queue],
    ['Offline drafts', status.offline_drafts],
    ['Dead letters', dlq.total ?? 0],
    ['Unresolved conflicts', status.unresolved_conflicts],
  ];
  return el('div', {},
    el('dl', { class: 'facts' }, facts.map(([k, v]) => [el('dt', { text: k }), el('dd', { text: v ?? '' })])),
    el('h3', { text: 'Peers' }),
    (status.peers ?? []).length
      ? el('ul', {}, status.peers.map((p) => el('li', { text: `${p.name ?? p.device_name ?? p.device_id ?? 'peer'} \u2014 ${p.host ?? ''}${p.port ? `:${p.port}` : ''}` })))
      : el('p', { class: 'muted', text: 'No paired peers.' }));
}

function conflictRow(conflict, reload) {
  const merged = el('textarea', { name: 'merged_content', rows: 6 });
  const resolve = (resolution) => {
    const node = button(`Keep ${resolution}`, () => {
      const body = { conflict_id: conflict.id, resolution };
      if (resolution === 'merged') {
        if (!merged.value.trim()) return notify('Write the merged text first.', 'error');
        body.merged_content = merged.value;
      }
      post(node, `Resolving conflict ${conflict.id}`, '/api/sync/conflicts/resolve', body, reload);
    }, { 'aria-label': `Keep ${resolution} version of ${conflict.entity_id}` });
    return node;
  };
  return el('li', { class: 'conflict' },
    el('p', {}, el('strong', { text: conflict.entity_id }), el('span', { class: 'muted small', text: ` ${conflict.entity_type} \u00b7 copy ${conflict.conflict_file ?? '\u2013'}` })),
    el('p', { class: 'small', text: `Local ${conflict.local_timestamp} (${conflict.local_device}) \u2194 remote ${conflict.remote_timestamp} (${conflict.remote_device})` }),
    el('div', { class: 'row' }, resolve('local'), resolve('remote')),
    el('details', {}, el('summary', { text: 'Merge by hand' }), field('Merged Markdown', merged), resolve('merged')));
}

function deadLetterRow(entry, reload) {
  const retry = button('Retry', () => post(retry, `Retrying entry ${entry.id}`, '/api/sync/dlq/retry', { id: entry.id }, reload), { 'aria-label': `Retry dead-letter entry ${entry.id}` });
  const dismiss = button('Dismiss', () => post(dismiss, `Dismissing entry ${entry.id}`, '/api/sync/dlq/dismiss', { id: entry.id }, reload), { class: 'danger', 'aria-label': `Dismiss dead-letter entry ${entry.id}` });
  return el('li', {},
    el('p', {}, el('code', { text: `#${entry.id}` }), ` ${entry.action} ${entry.entity_type}:${entry.entity_id} `, el('span', { class: 'muted small', text: `${entry.retry_count} retries, peer ${entry.device_id}` })),
    entry.error ? el('p', { class: 'job-error', text: entry.error }) : null,
    el('div', { class: 'row' }, retry, dismiss));
}

export function render(main) {
  const status = el('div');
  const conflicts = el('div');
  const dlq = el('div');
  const reload = () => {
    loadInto(status, () => api.get('/api/sync/status'), (data) => status.append(statusPanel(data)));
    loadInto(conflicts, () => api.get('/api/sync/conflicts'), (data) => {
      const list = data.conflicts ?? [];
      conflicts.append(list.length ? el('ul', { class: 'plain-list' }, list.map((c) => conflictRow(c, reload))) : el('p', { class: 'muted', text: 'No unresolved conflicts.' }));
    });
    loadInto(dlq, () => api.get('/api/sync/dlq'), (data) => {
      const c = data.counts ?? {};
      const list = data.permanent_failures ?? [];
      dlq.append(el('p', { class: 'small', text: `Pending ${c.pending ?? 0} \u00b7 retrying ${c.retrying ?? 0} \u00b7 failed for good ${c.permanent_failure ?? 0}` }),
        list.length ? el('ul', { class: 'plain-list' }, list.map((e) => deadLetterRow(e, reload))) : el('p', { class: 'muted', text: 'No failed entries.' }));
    });
  };
  main.append(el('h1', { text: 'Sync' }), section('Status', status), section('Conflicts', conflicts), section('Dead letters', dlq));
  reload();
}
