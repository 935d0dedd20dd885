// The three-way merge behind the draft editor's saves and its conflict view, without a browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { guessBase, lineDiff, mergeSummary, mergeThreeWays, mergedText } from '../../web/js/merge3.js';

const BASE = '# Solar kettle\n**Status:** Draft\n\n## The Pitch\nBoils water.\n\n## Notes\nfirst note\n';
const TRANSCRIPT = '\n\n## Transcript\n\nwords spoken into the phone\n';

test('merges three ways: what changed on one side is taken, only places changed on both sides conflict', () => {
  const cases = [
    {
      name: 'only the user changed something',
      mine: BASE.replace('Boils water.', 'Boils water with sunlight.'),
      theirs: BASE,
      merged: BASE.replace('Boils water.', 'Boils water with sunlight.'),
    },
    {
      name: 'only the file changed',
      mine: BASE,
      theirs: BASE.replace('first note', 'first note, edited elsewhere'),
      merged: BASE.replace('first note', 'first note, edited elsewhere'),
    },
    {
      name: 'both sides, on lines apart',
      mine: BASE.replace('Boils water.', 'Boils water with sunlight.'),
      theirs: BASE.replace('**Status:** Draft', '**Status:** Approved'),
      merged: BASE.replace('Boils water.', 'Boils water with sunlight.').replace('**Status:** Draft', '**Status:** Approved'),
    },
    {
      name: 'a job appended its section while the user edited the pitch',
      mine: BASE.replace('Boils water.', 'Boils water with sunlight.'),
      theirs: BASE + TRANSCRIPT,
      merged: `${BASE.replace('Boils water.', 'Boils water with sunlight.')}${TRANSCRIPT}`,
    },
    {
      name: 'a job appended its section where the user was typing at the end',
      mine: `${BASE}\nMy own paragraph.`,
      theirs: BASE + TRANSCRIPT,
      merged: `${BASE}\nMy own paragraph.\n\n## Transcript\n\nwords spoken into the phone\n`,
    },
    {
      name: 'the user wrote a Transcript section of their own: both are kept',
      mine: `${BASE}\n## Transcript\nmy notes of the call\n`,
      theirs: BASE + TRANSCRIPT,
      merged: `${BASE}\n## Transcript\nmy notes of the call\n\n## Transcript\n\nwords spoken into the phone\n`,
      headingsTwice: ['Transcript'],
    },
    {
      name: 'the same change on both sides is taken once',
      mine: BASE.replace('first note', 'a note'),
      theirs: BASE.replace('first note', 'a note'),
      merged: BASE.replace('first note', 'a note'),
    },
    {
      name: 'both sides changed the same line differently',
      mine: BASE.replace('Boils water.', 'Boils water with sunlight.'),
      theirs: BASE.replace('Boils water.', 'Boils water in a minute.'),
      conflicts: 1,
      chosen: { mine: BASE.replace('Boils water.', 'Boils water with sunlight.'), theirs: BASE.replace('Boils water.', 'Boils water in a minute.'),
        both: BASE.replace('Boils water.', 'Boils water in a minute.\nBoils water with sunlight.') },
    },
    {
      name: 'two tabs typed at the end',
      mine: `${BASE}From the second tab.\n`,
      theirs: `${BASE}From the first tab.\n`,
      conflicts: 1,
      chosen: { both: `${BASE}From the first tab.\nFrom the second tab.\n` },
    },
    {
      name: 'changes on neighbouring lines count as one place',
      mine: BASE.replace('## Notes\nfirst note', '## Notes (mine)\nfirst note'),
      theirs: BASE.replace('first note', 'first note, theirs'),
      conflicts: 1,
    },
  ];
  for (const c of cases) {
    const result = mergeThreeWays(BASE, c.mine, c.theirs);
    assert.equal(result.conflicts, c.conflicts ?? 0, c.name);
    if (c.merged !== undefined) assert.equal(mergedText(result), c.merged, c.name);
    for (const [choice, expected] of Object.entries(c.chosen ?? {})) assert.equal(mergedText(result, [choice]), expected, `${c.name}: ${choice}`);
    if (c.headingsTwice) assert.deepEqual(mergeSummary(result).headingsTwice, c.headingsTwice, c.name);
  }
});

test('the summary names what the file added', () => {
  const result = mergeThreeWays(BASE, BASE.replace('Boils water.', 'Boils.'), `${BASE}${TRANSCRIPT}\n## Tags\n\nsolar\n`);
  assert.deepEqual(mergeSummary(result), { mine: 1, theirs: 1, theirSections: ['Transcript', 'Tags'], headingsTwice: [] });
});

test('a line diff marks added and removed lines', () => {
  assert.deepEqual(lineDiff('a\nb\nc\n', 'a\nB\nc\nd\n'), [
    { kind: 'same', line: 'a' }, { kind: 'removed', line: 'b' }, { kind: 'added', line: 'B' }, { kind: 'same', line: 'c' }, { kind: 'added', line: 'd' },
  ]);
});

test('text kept without its base merges against the file without the sections it lacks', () => {
  const mine = `${BASE}\nMy own paragraph.\n`;
  const theirs = BASE + TRANSCRIPT;
  assert.equal(guessBase(mine, theirs), BASE);
  assert.equal(mergedText(mergeThreeWays(guessBase(mine, theirs), mine, theirs)), `${BASE}\nMy own paragraph.\n\n## Transcript\n\nwords spoken into the phone\n`);
});
