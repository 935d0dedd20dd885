// Capture: a new idea, a media URL for an idea, a file upload. Without a server, new ideas and
// URLs wait in the browser and are sent when it answers again.
import { api } from '../api.js';
import { busy, el, field, section } from '../dom.js';
import { createIdea } from '../drafts_api.js';
import { keptForm } from '../form_memory.js';
import { ideaPicker } from '../idea_picker.js';
import { notify } from '../notify.js';
import { queueCapture } from '../outbox.js';
import { outboxPanel } from '../outbox_panel.js';
import { uploadForm } from '../upload_form.js';

const LEAVE_WARNING = 'The Capture form holds text that was not sent. Leave anyway? It stays kept in this browser.';

// Runs a capture; when the server cannot be reached it is queued instead of failing, with the
// request id it was sent with (the server may have taken it and only the reply been lost).
async function sendOrQueue(kind, body, label, requestId, send) {
  try {
    return await send();
  } catch (error) {
    if (!error.offline) throw error;
    await queueCapture(kind, body, label, requestId);
    notify(`Server offline: \u201c${label}\u201d is kept in this browser and sent when the server answers.`, 'info');
    return null;
  }
}

function newIdeaForm(disposers) {
  const title = el('input', { type: 'text', name: 'title', required: true, autocomplete: 'off' });
  const tags = el('input', { type: 'text', name: 'tags', autocomplete: 'off' });
  const pitch = el('textarea', { name: 'pitch', rows: 3 });
  const submit = el('button', { type: 'submit', text: 'Create draft' });
  const form = el('form', {},
    field('Title', title, 'What is this idea about?'),
    field('Tags', tags, 'Comma-separated, optional'),
    field('Pitch', pitch, 'One sentence summary, optional'),
    submit);
  const memory = keptForm('capture.idea', [title, tags, pitch], LEAVE_WARNING);
  disposers.push(memory.dispose);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const values = { title: title.value.trim(), tags: tags.value.trim(), pitch: pitch.value.trim() };
    if (!values.title) return notify('A title is required.', 'error');
    const requestId = memory.requestId();
    busy(submit, async () => {
      try {
        const filename = await sendOrQueue('draft', values, values.title, requestId, () => createIdea(values, requestId));
        form.reset();
        memory.sent();
        if (!filename) return;
        notify(`Draft created: ${filename}`, 'success');
        location.hash = `#draft/drafts/${encodeURIComponent(filename)}`;
      } catch (error) {
        notify(`Could not create the draft: ${error.message}`, 'error');
      }
    });
  });
  return form;
}

function mediaUrlForm(disposers) {
  const url = el('input', { type: 'url', name: 'url', required: true, placeholder: 'https://', autocomplete: 'off' });
  const picker = ideaPicker('Idea', 'The draft the media belongs to: type to find it by title');
  const submit = el('button', { type: 'submit', text: 'Process URL' });
  const form = el('form', {}, field('Media URL', url), picker.node, submit);
  const memory = keptForm('capture.url', [url], LEAVE_WARNING);
  disposers.push(memory.dispose);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    busy(submit, async () => {
      try {
        const idea = await picker.value().catch(() => null);
        if (!idea) return notify('Choose an existing draft for the URL from the list.', 'error');
        const body = { url: url.value.trim(), idea };
        const requestId = memory.requestId();
        const reply = await sendOrQueue('ingest', body, body.url, requestId, () => api.post('/api/media/ingest', body, { requestId }));
        url.value = '';
        memory.sent();
        if (reply) notify(reply.job_id === null ? 'Queued (no job queue on this server)' : `Queued for processing (job #${reply.job_id})`, 'success');
      } catch (error) {
        notify(`Could not queue the URL: ${error.message}`, 'error');
      }
    });
  });
  return form;
}

// `#capture/url` opens with the cursor in the media URL field.
export function render(main, [focus] = []) {
  const uploadPicker = ideaPicker('Idea', 'The draft the file belongs to: type to find it by title');
  const outbox = outboxPanel();
  const disposers = [outbox.dispose];
  main.append(
    el('h1', { text: 'Capture' }),
    outbox.node,
    el('div', { class: 'columns' },
      section('New idea', newIdeaForm(disposers)),
      el('div', {},
        section('Media URL', mediaUrlForm(disposers)),
        section('Upload a file', uploadPicker.node, uploadForm({ pickIdea: uploadPicker.value })))),
  );
  // After the view takes the focus for itself.
  if (focus === 'url') requestAnimationFrame(() => main.querySelector('input[name="url"]')?.focus());
  return () => disposers.forEach((dispose) => dispose());
}
