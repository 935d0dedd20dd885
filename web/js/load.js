// Loads data into a part of a view, showing progress, "not available" or the error.
import { el } from './dom.js';

export function problemNote(error) {
  if (error.unavailable) return el('p', { class: 'note note-muted', text: 'Not available on this server.' });
  return el('p', { class: 'note note-danger', role: 'alert', text: `Could not load: ${error.message}` });
}

export async function loadInto(body, load, render) {
  body.replaceChildren(el('p', { class: 'muted', text: 'Loading\u2026' }));
  body.setAttribute('aria-busy', 'true');
  try {
    const data = await load();
    body.replaceChildren();
    render(data, body);
  } catch (error) {
    body.replaceChildren(problemNote(error));
  } finally {
    body.removeAttribute('aria-busy');
  }
}
