// Capture: a new idea, a media URL for an idea, a file upload.
import { api } from '../api.js';
import { busy, el, field, section } from '../dom.js';
import { createIdea, listIdeas } from '../drafts_api.js';
import { ideaOf } from '../format.js';
import { notify } from '../notify.js';
import { uploadForm } from '../upload_form.js';

// The idea a file or URL belongs to: the draft's name, suggested from the drafts list.
function ideaPicker(list) {
  return el('input', { type: 'text', name: 'idea', list: list.id, autocomplete: 'off', required: true });
}

function newIdeaForm() {
  const title = el('input', { type: 'text', name: 'title', required: true, autocomplete: 'off' });
  const tags = el('input', { type: 'text', name: 'tags', autocomplete: 'off' });
  const pitch = el('textarea', { name: 'pitch', rows: 3 });
  const submit = el('button', { type: 'submit', text: 'Create draft' });
  const form = el('form', {},
    field('Title', title, 'What is this idea about?'),
    field('Tags', tags, 'Comma-separated, optional'),
    field('Pitch', pitch, 'One sentence summary, optional'),
    submit);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const values = { title: title.value.trim(), tags: tags.value.trim(), pitch: pitch.value.trim() };
    if (!values.title) return notify('A title is required.', 'error');
    busy(submit, async () => {
      try {
        const filename = await createIdea(values);
        form.reset();
        notify(`Draft created: ${filename}`, 'success');
        location.hash = `#draft/drafts/${encodeURIComponent(filename)}`;
      } catch (error) {
        notify(`Could not create the draft: ${error.message}`, 'error');
      }
    });
  });
  return form;
}

function mediaUrlForm(ideas) {
  const url = el('input', { type: 'url', name: 'url', required: true, placeholder: 'https://', autocomplete: 'off' });
  const idea = ideaPicker(ideas);
  const submit = el('button', { type: 'submit', text: 'Process URL' });
  const form = el('form', {}, field('Media URL', url), field('Idea', idea, 'The draft the media belongs to'), submit);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    busy(submit, async () => {
      try {
        const reply = await api.post('/api/media/ingest', { url: url.value.trim(), idea: idea.value.trim() });
        url.value = '';
        notify(reply.job_id === null ? 'Queued (no job queue on this server)' : `Queued for processing (job #${reply.job_id})`, 'success');
      } catch (error) {
        notify(`Could not queue the URL: ${error.message}`, 'error');
      }
    });
  });
  return form;
}

export function render(main) {
  const ideas = el('datalist', { id: 'idea-names' });
  const uploadIdea = ideaPicker(ideas);
  main.append(
    el('h1', { text: 'Capture' }),
    ideas,
    el('div', { class: 'columns' },
      section('New idea', newIdeaForm()),
      el('div', {},
        section('Media URL', mediaUrlForm(ideas)),
        section('Upload a file', field('Idea', uploadIdea, 'The draft the file belongs to'), uploadForm({ ideaInput: uploadIdea })))),
  );
  listIdeas().then((list) => ideas.append(...list.map((d) => el('option', { value: ideaOf(d.filename), text: d.title }))))
    .catch(() => {
      // Suggestions are a convenience; typing the idea name still works.
    });
}
