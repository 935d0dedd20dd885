// Markdown drawn as HTML. Drafts hold whatever was typed, imported or synced, so the HTML is
// sanitised before it reaches the page: no scripts, handlers or javascript: links.
import { marked } from '../vendor/marked.js';
import DOMPurify from '../vendor/purify.js';
import { el } from './dom.js';

export function renderMarkdown(text) {
  return DOMPurify.sanitize(marked.parse(text ?? '', { async: false, gfm: true }));
}

export function markdownPreview(text, label = 'Preview') {
  const node = el('div', { class: 'markdown-preview', role: 'region', 'aria-label': label });
  node.innerHTML = renderMarkdown(text);
  return node;
}
