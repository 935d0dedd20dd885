// Draft operations shared by several views.
import { api } from './api.js';

export const SCORE_FIELDS = [
  ['ease', 'Ease to Create'],
  ['profitability', 'Profitability'],
  ['personal_want', 'Personal Want'],
  ['viral', 'Viral Potential'],
  ['utility', 'Utility'],
];

export function listIdeas(kind = 'drafts') {
  return api.get(kind === 'packages' ? '/api/packages' : '/api/drafts');
}

export async function findIdea(kind, filename) {
  const list = await listIdeas(kind);
  return list.find((d) => d.filename === filename) ?? null;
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
  const created = await findIdea('drafts', filename);
  if (!created || created.tags.length) return;
  const lines = created.content.split('\n');
  const index = lines.findIndex((l) => l.startsWith('**Tags:**'));
  if (index < 0) return;
  lines[index] = `**Tags:** ${tags}`;
  await api.post('/api/drafts/save', { filename, content: lines.join('\n') });
}

// A pitch goes through the clarification route, the one that fills the template's summary line;
// with an empty "original" it touches no clarification item.
export async function createIdea({ title, tags, pitch }) {
  const reply = pitch
    ? await api.post('/api/clarification/to-draft', { original: '', title, tags, pitch })
    : await api.post('/api/drafts/new', { title, tags });
  await writeTagsIfMissing(reply.filename, tags);
  return reply.filename;
}
