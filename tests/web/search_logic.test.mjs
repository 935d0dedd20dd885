// The header search's pure parts, without a browser: marking the matched words of a snippet,
// grouping the hits and the address each hit opens.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clock, groupHits, hitAddress, snippetParts } from '../../web/js/search_hits.js';

// Each case: the snippet, the server's ranges, and the pieces as "plain" or "[marked]".
const MARKING = [
  ['one word', 'a kettle that boils', [[2, 6]], ['a ', '[kettle]', ' that boils']],
  ['at both ends', 'sun and moon', [[0, 3], [8, 4]], ['[sun]', ' and ', '[moon]']],
  ['ranges out of order', 'sun and moon', [[8, 4], [0, 3]], ['[sun]', ' and ', '[moon]']],
  ['overlapping ranges mark once', 'solar kettle', [[0, 5], [3, 6]], ['[solar]', '[ ket]', 'tle']],
  ['a range past the end is cut', 'kettle', [[3, 50]], ['ket', '[tle]']],
  ['a range starting before the text', 'kettle', [[-2, 4]], ['[ke]', 'ttle']],
  ['broken ranges are ignored', 'kettle', [[1], ['a', 2], [2, 0], [2, -1], null, [1.5, 2]], ['kettle']],
  ['no ranges', 'plain text', undefined, ['plain text']],
  ['UTF-16 offsets past an emoji', '\u{1F600} caf\u00e9 noir', [[3, 4]], ['\u{1F600} ', '[caf\u00e9]', ' noir']],
  ['markup stays text', '<b>bold</b> idea', [[3, 4]], ['<b>', '[bold]', '</b> idea']],
  ['no snippet', null, [[0, 2]], []],
];

for (const [name, snippet, highlights, expected] of MARKING) {
  test(`snippet marking: ${name}`, () => {
    const parts = snippetParts(snippet, highlights).map((p) => (p.marked ? `[${p.text}]` : p.text));
    assert.deepEqual(parts, expected);
    if (typeof snippet === 'string') assert.equal(parts.join('').replace(/[[\]]/g, ''), snippet.replace(/[[\]]/g, ''), 'no text lost or repeated');
  });
}

test('hits are grouped by kind, each group where its best hit ranks', () => {
  const hit = (kind, title) => ({ kind, title });
  const groups = groupHits([hit('transcript', 't1'), hit('draft', 'd1'), hit('transcript', 't2'), hit('mystery', 'm'), hit('summary', 's1'), hit('draft', 'd2')]);
  assert.deepEqual(groups.map((g) => [g.heading, g.hits.map((h) => h.title)]),
    [['Transcripts', ['t1', 't2']], ['Drafts', ['d1', 'd2']], ['Summaries', ['s1']]]);
  assert.deepEqual(groupHits(null), []);
});

test('each kind of hit opens its place in the dashboard', () => {
  const cases = [
    [{ kind: 'draft', filename: 'Solar kettle.md' }, '#draft/drafts/Solar%20kettle.md'],
    [{ kind: 'summary', filename: 'A.md' }, '#draft/drafts/A.md'],
    [{ kind: 'package', filename: 'PKG_A.md' }, '#draft/packages/PKG_A.md'],
    [{ kind: 'clarification', filename: 'clarify.md' }, '#clarify'],
    [{ kind: 'transcript', filename: 'A.md', media_path: 'A/audio/clip one.mp3', start: 73.4 }, '#draft/drafts/A.md/play/A%2Faudio%2Fclip%20one.mp3/73.4'],
    [{ kind: 'transcript', filename: 'A.md', media_path: 'A/x.wav', start: null }, '#draft/drafts/A.md/play/A%2Fx.wav/0'],
    [{ kind: 'transcript', filename: null, media_path: 'Gone/x.wav', start: 3 }, null],
    [{ kind: 'draft', filename: null }, null],
    [{ kind: 'draft', filename: 'a/../b#c.md' }, '#draft/drafts/a%2F..%2Fb%23c.md'],
  ];
  for (const [hit, address] of cases) assert.equal(hitAddress(hit), address, JSON.stringify(hit));
});

test('positions in a recording read as a clock', () => {
  assert.deepEqual([0, 9.9, 73.4, 3600, 3725, -5, 'x'].map(clock), ['0:00', '0:09', '1:13', '1:00:00', '1:02:05', '0:00', '0:00']);
});
