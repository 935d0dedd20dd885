// Jobs: the newest jobs, updated live from the event stream, with details and retry.
import { api } from '../api.js';
import { busy, button, el, section, statusChip } from '../dom.js';
import { jobEvents } from '../events.js';
import { prettyJson } from '../format.js';
import { loadInto, problemNote } from '../load.js';
import { notify } from '../notify.js';

const LIMIT = 50;
const RANK = { queued: 0, running: 1, done: 2, failed: 2 };

// Applies one event to the job table; events of jobs not yet listed add a row.
function applyEvent(jobs, event) {
  const id = event.job_id;
  const job = jobs.get(id) ?? { id, type: event.type ?? '', idea: event.idea ?? '', status: 'queued', params: null, result: null, error: null };
  if (event.event === 'enqueued') Object.assign(job, { status: 'queued', type: event.type, idea: event.idea });
  else if (event.event === 'running') job.status = 'running';
  else if (event.event === 'done') Object.assign(job, { status: 'done', result: event.result ?? null });
  else if (event.event === 'failed') Object.assign(job, { status: 'failed', error: event.error ?? '' });
  else return null;
  jobs.set(id, job);
  return job;
}

function detailList(job) {
  const rows = [
    ['Parameters', prettyJson(job.params)],
    ['Result', prettyJson(job.result)],
    ['Error', job.error ?? ''],
    ['Created', job.created_at ?? ''],
    ['Started', job.started_at ?? ''],
    ['Completed', job.completed_at ?? ''],
  ].filter(([, value]) => value);
  return el('dl', { class: 'job-details' }, rows.map(([term, value]) => [el('dt', { text: term }), el('dd', {}, el('pre', { text: value }))]));
}

function jobRow(job, onRetry) {
  const retry = job.status === 'failed'
    ? button('Retry', () => busy(retry, () => onRetry(job)), { 'aria-label': `Retry job ${job.id}` })
    : null;
  return el('li', { class: 'job-row', dataset: { jobId: job.id, status: job.status } },
    el('div', { class: 'job-line' },
      el('code', { text: `#${job.id}` }), el('span', { text: job.type }), el('span', { class: 'muted', text: job.idea }),
      statusChip(job.status), retry),
    job.status === 'failed' && job.error ? el('p', { class: 'job-error', text: job.error }) : null,
    jobDetails(job));
}

// Details are read fresh from the job route when opened: events carry only part of a record.
function jobDetails(job) {
  const body = el('div', {}, detailList(job));
  const details = el('details', {}, el('summary', { text: 'Details' }), body);
  details.addEventListener('toggle', () => {
    if (!details.open) return;
    loadInto(body, () => api.get(`/api/jobs/${job.id}`), (record) => {
      Object.assign(job, record);
      body.append(detailList(record));
    });
  });
  return details;
}

export function render(main) {
  const jobs = new Map();
  const list = el('ul', { class: 'job-list' });
  const live = el('p', { class: 'live muted', role: 'status' });

  const retryJob = async (job) => {
    try {
      const reply = await api.post(`/api/jobs/${job.id}/retry`);
      notify(`Job #${job.id} retried as #${reply.new_job_id}`, 'success');
      if (!jobs.has(reply.new_job_id)) showJob({ id: reply.new_job_id, type: job.type, idea: job.idea, status: 'queued', params: job.params });
    } catch (error) {
      notify(`Retry failed: ${error.message}`, 'error');
    }
  };
  const showJob = (job) => {
    jobs.set(job.id, job);
    const fresh = jobRow(job, retryJob);
    const old = list.querySelector(`[data-job-id="${job.id}"]`);
    if (old) {
      fresh.querySelector('details').open = old.querySelector('details').open;
      old.replaceWith(fresh);
    } else {
      const after = [...list.children].find((node) => Number(node.dataset.jobId) < job.id);
      list.insertBefore(fresh, after ?? null);
      while (list.children.length > LIMIT) list.lastElementChild.remove();
    }
    list.querySelector('.empty')?.remove();
  };
  // A listing may be older than events already shown: a job never goes back to an earlier state.
  const merge = (job) => {
    const known = jobs.get(job.id);
    if (known && RANK[known.status] > RANK[job.status]) return;
    showJob(job);
  };
  const reload = async () => {
    try {
      const rows = await api.get('/api/jobs');
      list.querySelectorAll('li:not(.job-row)').forEach((node) => node.remove());
      for (const job of [...rows].reverse()) merge(job);
      if (!list.children.length) list.append(el('li', { class: 'empty muted', text: 'No jobs yet.' }));
    } catch (error) {
      list.replaceChildren(el('li', {}, problemNote(error)));
    }
  };

  const unsubscribe = jobEvents.subscribe((message) => {
    if (message.kind === 'event') {
      const job = applyEvent(jobs, message.event);
      if (job) showJob(job);
      return;
    }
    if (message.state === 'live') {
      live.textContent = 'Live updates on';
      reload(); // catch up on what happened while the stream was down
    } else if (message.state === 'retrying') {
      live.textContent = `Live updates unavailable \u2014 retrying in ${Math.round(message.retryInMs / 1000)} s`;
    } else {
      live.textContent = 'Connecting to live updates\u2026';
    }
  });

  main.append(el('h1', { text: 'Jobs' }), section('Recent jobs', live, button('Refresh', reload), list));
  reload();
  return unsubscribe;
}
