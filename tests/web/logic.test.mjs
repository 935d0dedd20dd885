// The dashboard's pure parts, without a browser: carrying job sections over in a conflict, and
// the drafts index behind search, filters, tags and sorting.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { buildIndex, query } from '../../web/js/draft_index.js';
import { mineWithTheirSections, sectionsOnlyIn } from '../../web/js/merge.js';

test('sections only the newer file has are appended to the user\u2019s text, once', () => {
  const mine = '# Idea\n\n## Notes\nmine\n';
  const theirs = '# Idea\n\n## Notes\nold\n\n## Transcript\n\nspoken\n\n## Tags\n\nsolar, bike\n';
  assert.deepEqual(sectionsOnlyIn(theirs, mine), ['## Transcript\n\nspoken', '## Tags\n\nsolar, bike']);
  const merged = mineWithTheirSections(mine, theirs);
  assert.equal(merged, '# Idea\n\n## Notes\nmine\n\n## Transcript\n\nspoken\n\n## Tags\n\nsolar, bike\n');
  assert.equal(mineWithTheirSections(merged, theirs), merged, 'nothing is added twice');
  assert.equal(mineWithTheirSections(mine, mine), mine);
});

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
