// An in-memory index over a drafts listing: each draft's searchable text lowered once, so a
// search keystroke is a scan over prepared strings, not a rebuild of every record's text.
import { SCORE_FIELDS, readScores } from './drafts_api.js';

export const FILTERS = [
  ['', 'All'],
  ['scored', 'Scored'],
  ['unscored', 'Unscored'],
  ['uncertain', 'Uncertain'],
];

export const SORTS = [
  ['date', 'Newest first'],
  ['title', 'Title A\u2013Z'],
  ['score', 'Highest score'],
];

const FILTER_TESTS = {
  scored: (d) => d.is_scored,
  unscored: (d) => d.has_scorecard && !d.is_scored,
  uncertain: (d) => d.is_uncertain,
};

function totalScore(draft) {
  const scores = readScores(draft.content ?? '');
  return SCORE_FIELDS.reduce((sum, [key]) => sum + (scores[key] === '' ? 0 : Number(scores[key])), 0);
}

// Most recently changed first: by the file's modification time ("modified", UTC ISO text, so it
// sorts as text), then by the draft's own date (records of servers that send no time), then by name.
function compareNewest(a, b) {
  return (b.modified ?? '').localeCompare(a.modified ?? '') || (b.date ?? '').localeCompare(a.date ?? '')
    || a.filename.localeCompare(b.filename);
}

export function newestFirst(drafts) {
  return [...drafts].sort(compareNewest);
}

const COMPARE = {
  date: (a, b) => compareNewest(a.draft, b.draft),
  title: (a, b) => a.title.localeCompare(b.title) || a.draft.filename.localeCompare(b.draft.filename),
  score: (a, b) => b.score() - a.score() || COMPARE.date(a, b),
};

export function buildIndex(drafts) {
  return drafts.map((draft) => {
    let score = null;
    return {
      draft,
      title: (draft.title || draft.filename).toLowerCase(),
      text: [draft.title, draft.filename, draft.tags.join(' '), draft.content ?? ''].join('\n').toLowerCase(),
      tags: new Set(draft.tags.map((t) => t.toLowerCase())),
      score: () => (score ??= totalScore(draft)),
    };
  });
}

// The drafts that match, in the chosen order.
export function query(index, { text = '', status = '', filter = '', tag = '', sort = 'date' }) {
  const needle = text.trim().toLowerCase();
  const wanted = tag.toLowerCase();
  const test = FILTER_TESTS[filter];
  const found = index.filter((entry) => (!status || entry.draft.status === status)
    && (!test || test(entry.draft))
    && (!wanted || entry.tags.has(wanted))
    && (!needle || entry.text.includes(needle)));
  return found.sort(COMPARE[sort] ?? COMPARE.date).map((entry) => entry.draft);
}
