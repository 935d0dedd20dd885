// Draft operations shared by several views.
import { api } from './api.js';
import { notify } from './notify.js';

export const SCORE_FIELDS = [
  ['ease', 'Ease to Create'],
  ['profitability', 'Profitability'],
  ['personal_want', 'Personal Want'],
  ['viral', 'Viral Potential'],
  ['utility', 'Utility'],
];

// `fields` asks for only those members of each record, for lists that show a few of them; a
// server that does not know the parameter sends whole records, which serve just as well.
export function listIdeas(kind = 'drafts', fields = null) {
  const query = fields ? `?fields=${fields.join(',')}` : '';
  return api.get(`${kind === 'packages' ? '/api/packages' : '/api/drafts'}${query}`);
}

// One record by its own route; null when the file is not there (any more).
export async function getIdea(kind, filename) {
  try {
    return await api.get(`/api/${kind === 'packages' ? 'packages' : 'drafts'}/${encodeURIComponent(filename)}`);
  } catch (error) {
    if (error.status === 404 && error.message === 'Draft not found') return null;
    throw error;
  }
}

// Saves the editor's text. With `baseHash` the server refuses (409, ApiError.data.current) when
// the file is no longer the version the text was written against.
export function saveDraft(filename, content, baseHash) {
  return api.post('/api/drafts/save', { filename, content, ...(baseHash ? { base_hash: baseHash } : {}) });
}

// Reads the scorecard lines of a draft; values that are not numbers yet (placeholders) stay empty.
export function readScores(content) {
  const scores = {};
  for (const [key, label] of SCORE_FIELDS) {
    const line = content.split('\n').find((l) => l.startsWith(`*   **${label}:**`));
    const value = line?.slice(`*   **${label}:**`.length).trim() ?? '';
    scores[key] = /^\d+(\.\d+)?$/.test(value) ? value : '';
  }
  return scores;
}

// New drafts come from the server's template, which may have no tags placeholder; the tags the
// user typed are then written into the tags line so they are not lost.
async function writeTagsIfMissing(filename, tags) {
  if (!tags) return;
  const created = await getIdea('drafts', filename);
  if (!created || created.tags.length) return;
  const lines = created.content.split('\n');
  const index = lines.findIndex((l) => l.startsWith('**Tags:**'));
  if (index < 0) return;
  lines[index] = `**Tags:** ${tags}`;
  await saveDraft(filename, lines.join('\n'), created.content_hash);
}

// A pitch or a fragment goes through the clarification route, the one that fills the template's
// summary line; with an empty "original" it touches no clarification item. `requestId`: made once
// per capture; a second try of the same capture gets the draft of the first.
export async function createIdea({ title, tags, pitch, original = '' }, requestId = null) {
  const options = { requestId };
  const reply = pitch || original
    ? await api.post('/api/clarification/to-draft', { original, title, tags, pitch }, options)
    : await api.post('/api/drafts/new', { title, tags }, options);
  // The draft exists now: a failure here must not read as a failed (and repeatable) creation.
  await writeTagsIfMissing(reply.filename, tags).catch((error) => {
    notify(`${reply.filename} was created, but its tags could not be written: ${error.message}`, 'error');
  });
  return reply.filename;
}
