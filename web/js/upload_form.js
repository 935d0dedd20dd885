// Upload of one media file for an idea, with a progress bar.
import { ApiError } from './api.js';
import { getToken, tokenRefused } from './auth.js';
import { busy, el, field } from './dom.js';
import { humanSize } from './format.js';
import { notify } from './notify.js';
import { newRequestId } from './request_id.js';
import { uploadFile } from './upload.js';

async function uploadWithToken(idea, file, onProgress, requestId) {
  for (;;) {
    const used = getToken();
    try {
      return await uploadFile(idea, file, used, onProgress, requestId);
    } catch (error) {
      if (!(error instanceof ApiError) || error.status !== 401) throw error;
      await tokenRefused(used);
    }
  }
}

// pickIdea: resolves to the idea chosen on the page (or null), when there is no fixed idea.
export function uploadForm({ idea = null, pickIdea = async () => null, onUploaded = () => {} }) {
  const fileInput = el('input', { type: 'file', name: 'file', accept: 'audio/*,video/*,image/*' });
  const progress = el('progress', { max: 100, value: 0, hidden: true, 'aria-label': 'Upload progress' });
  const result = el('p', { class: 'muted', 'aria-live': 'polite' });
  const submit = el('button', { type: 'submit', text: 'Upload' });
  const form = el('form', { class: 'upload-form' },
    field('Media file', fileInput), el('div', { class: 'row' }, submit, progress), result);
  // One request id per file and idea: sending the same again after a failure stores it once.
  let requestId = null;
  let idFor = null;
  const requestIdFor = (target, file) => {
    const what = [target, file.name, file.size, file.lastModified].join('\n');
    if (what !== idFor) {
      idFor = what;
      requestId = newRequestId();
    }
    return requestId;
  };
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const target = idea ?? (await pickIdea().catch(() => null));
    const file = fileInput.files[0];
    if (!target) return notify('Choose an existing draft for the file from the list.', 'error');
    if (!file) return notify('Choose a file to upload.', 'error');
    busy(submit, async () => {
      progress.hidden = false;
      progress.value = 0;
      result.textContent = `Uploading ${file.name}\u2026`;
      try {
        const reply = await uploadWithToken(target, file, (loaded, total) => {
          progress.value = Math.round((loaded / total) * 100);
        }, requestIdFor(target, file));
        const jobs = reply.queued_jobs?.length ? ` \u2014 jobs ${reply.queued_jobs.map((id) => `#${id}`).join(', ')} queued` : '';
        result.textContent = `Uploaded ${reply.file.filename} (${humanSize(reply.file.size)})${jobs}`;
        fileInput.value = '';
        idFor = null;
        onUploaded(reply);
      } catch (error) {
        result.textContent = `Upload failed: ${error.message}`;
      } finally {
        progress.hidden = true;
      }
    });
  });
  return form;
}
