// The dashboard's pure parts, without a browser: the drafts index behind search, filters, tags
// and sorting.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { buildIndex, newestFirst, query } from '../../web/js/draft_index.js';

const draft = (filename, extra = {}) => ({
  filename, title: filename.replace('.md', ''), status: 'Draft', tags: [], date: '2026-01-01', content: '',
  has_scorecard: true, is_scored: false, is_uncertain: false, ...extra,
});

test('the index searches, filters, follows tags and sorts', () => {
  const index = buildIndex([
    draft('B.md', { date: '2026-03-01', tags: ['Solar'], content: 'copper coil\n*   **Utility:** 3' , is_scored: true }),
    draft('A.md', { date: '2026-05-01', is_uncertain: true, content: '*   **Utility:** 9\n*   **Viral Potential:** 1', is_scored: true }),
    draft('C.md', { date: '2026-01-01', status: 'Review', tags: ['solar', 'bike'] }),
    draft('D.md', { has_scorecard: false }),
  ]);
  const names = (options) => query(index, options).map((d) => d.filename);
  const cases = [
    [{}, ['A.md', 'B.md', 'C.md', 'D.md']],
    [{ sort: 'title' }, ['A.md', 'B.md', 'C.md', 'D.md']],
    [{ sort: 'score' }, ['A.md', 'B.md', 'C.md', 'D.md']],
    [{ text: 'COPPER' }, ['B.md']],
    [{ status: 'Review' }, ['C.md']],
    [{ filter: 'scored', sort: 'date' }, ['A.md', 'B.md']],
    [{ filter: 'unscored' }, ['C.md']],
    [{ filter: 'uncertain' }, ['A.md']],
    [{ tag: 'solar' }, ['B.md', 'C.md']],
    [{ tag: 'solar', text: 'bike' }, ['C.md']],
  ];
  for (const [options, expected] of cases) assert.deepEqual(names(options), expected, JSON.stringify(options));
});

test('newest first follows the files\u2019 modification times, across days and within one', () => {
  const drafts = [
    draft('A.md', { date: '2026-05-02', modified: '2026-05-02T08:00:00.000Z' }),
    draft('B.md', { date: '2026-05-02', modified: '2026-05-02T17:30:00.000Z' }), // edited later that day
    draft('C.md', { date: '2026-04-01', modified: '2026-05-03T09:00:00.000Z' }), // an old draft edited today
    draft('D.md', { date: '2026-05-02' }), // from a server that sends no time
  ];
  assert.deepEqual(query(buildIndex(drafts), { sort: 'date' }).map((d) => d.filename), ['C.md', 'B.md', 'A.md', 'D.md']);
  assert.deepEqual(newestFirst(drafts).map((d) => d.filename), ['C.md', 'B.md', 'A.md', 'D.md']);
});
