// File upload with progress. fetch() reports no upload progress, so this uses XMLHttpRequest;
// the form data carries the fields "idea" and "file" as the upload route expects.
import { ApiError } from './api.js';

// `requestId`: made once per chosen file, so a retry after a lost reply stores the file once.
export function uploadFile(idea, file, token, onProgress, requestId = null) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/api/media/upload');
    xhr.setRequestHeader('Authorization', `Bearer ${token}`);
    if (requestId) xhr.setRequestHeader('Idempotency-Key', requestId);
    xhr.responseType = 'text';
    xhr.upload.onprogress = (event) => {
      if (event.lengthComputable) onProgress(event.loaded, event.total);
    };
    xhr.onload = () => {
      let data = null;
      try {
        data = JSON.parse(xhr.responseText);
      } catch {
        data = null;
      }
      if (xhr.status >= 200 && xhr.status < 300) resolve(data);
      else reject(new ApiError(xhr.status, data?.error ?? (xhr.responseText || `HTTP ${xhr.status}`)));
    };
    xhr.onerror = () => reject(new ApiError(0, 'the server cannot be reached (offline)'));
    xhr.onabort = () => reject(new ApiError(0, 'upload cancelled'));
    const form = new FormData();
    form.append('idea', idea);
    form.append('file', file, file.name);
    xhr.send(form);
  });
}
