// The media of one idea: list, players, thumbnails, delete, upload.
import { api, mediaUrl } from './api.js';
import { busy, button, el } from './dom.js';
import { jobEvents } from './events.js';
import { humanSize } from './format.js';
import { problemNote } from './load.js';
import { notify } from './notify.js';
import { playFrom } from './play_from.js';
import { uploadForm } from './upload_form.js';

// Players fetch with ranges on their own when the user seeks (the server answers 206).
function preview(idea, file) {
  const src = mediaUrl(idea, file.subdir, file.name);
  const label = `${file.subdir ? `${file.subdir}/` : ''}${file.name}`;
  if (file.type.startsWith('audio/')) return el('audio', { controls: true, preload: 'metadata', src, 'aria-label': `Play ${label}` });
  if (file.type.startsWith('video/')) return el('video', { controls: true, preload: 'metadata', src, 'aria-label': `Play ${label}` });
  if (file.type.startsWith('image/')) return el('img', { class: 'thumb', loading: 'lazy', src, alt: `Image ${label}` });
  return el('a', { href: src, download: file.name, text: 'Download' });
}

function fileRow(idea, file, reload) {
  const relative = file.subdir ? `${file.subdir}/${file.name}` : file.name;
  const remove = button('Delete', () => {
    if (!confirm(`Delete ${relative}?`)) return;
    busy(remove, async () => {
      try {
        await api.post('/api/media/delete', { idea, file: relative });
        notify(`Deleted ${relative}`, 'success');
        reload();
      } catch (error) {
        notify(`Could not delete ${relative}: ${error.message}`, 'error');
      }
    });
  }, { class: 'danger', 'aria-label': `Delete ${relative}` });
  return el('li', { class: 'media-row' },
    el('div', { class: 'media-name' }, el('strong', { text: file.name }),
      el('span', { class: 'muted small', text: `${file.subdir || 'top level'} \u00b7 ${humanSize(file.size)} \u00b7 ${file.type}` })),
    preview(idea, file),
    remove);
}

const rowKey = (file) => `${file.subdir}/${file.name}/${file.size}`;

// Updates the list in place: rows of files that are still there stay in the page untouched, so a
// player keeps playing while new files (an audio track, a thumbnail) appear around it.
function syncRows(list, rows, files, makeRow) {
  const wanted = new Map(files.map((f) => [rowKey(f), f]));
  for (const [key, row] of rows) {
    if (!wanted.has(key)) {
      row.remove();
      rows.delete(key);
    }
  }
  let previous = null;
  for (const [key, file] of wanted) {
    let row = rows.get(key);
    if (!row) {
      row = makeRow(file);
      rows.set(key, row);
      list.insertBefore(row, previous ? previous.nextSibling : list.firstChild);
    }
    previous = row;
  }
}

// Returns the panel and a dispose function. The list reloads when a job of this idea is done.
// `cue` ({ path, start }): the recording (its path under the media folder) to play from `start`
// seconds once the list is in, for a search hit in a transcript.
export function mediaPanel(idea, cue = null) {
  const list = el('ul', { class: 'media-list' });
  const note = el('div', {}, el('p', { class: 'muted', text: 'Loading\u2026' }));
  const rows = new Map();
  const ourJobs = new Set();
  let pendingCue = cue;
  const playCue = (files) => {
    const file = files.find((f) => [idea, f.subdir, f.name].filter(Boolean).join('/') === pendingCue.path);
    const player = file && rows.get(rowKey(file))?.querySelector('audio, video');
    if (player) playFrom(player, pendingCue.start);
    else note.append(el('p', { class: 'note note-muted', role: 'status', text: `The recording ${pendingCue.path} is not among this idea\u2019s media any more.` }));
    pendingCue = null;
  };
  const reload = async () => {
    try {
      const data = await api.get(`/api/media/${encodeURIComponent(idea)}`);
      syncRows(list, rows, data.files, (file) => fileRow(idea, file, reload));
      note.replaceChildren(data.files.length ? '' : el('p', { class: 'muted', text: 'No media yet.' }));
      if (pendingCue) playCue(data.files);
    } catch (error) {
      note.replaceChildren(problemNote(error));
    }
  };
  const dispose = jobEvents.subscribe((message) => {
    const event = message.event;
    if (message.kind !== 'event') return;
    if (event.event === 'enqueued' && event.idea === idea) ourJobs.add(event.job_id);
    else if (event.event === 'done' && ourJobs.has(event.job_id)) reload();
  });
  const onUploaded = (reply) => {
    for (const id of reply.queued_jobs ?? []) ourJobs.add(id);
    reload();
  };
  reload();
  return { node: el('div', { class: 'media-panel' }, note, list, uploadForm({ idea, onUploaded })), dispose };
}
