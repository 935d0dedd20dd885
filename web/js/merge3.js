// Three-way merge of a draft, line by line: the version the editor was opened with (the base), the
// user's text (mine) and the file as it is now (theirs). A place changed on one side only takes
// that side's lines without asking; a place changed on both sides the same way is taken once; only
// a place changed on both sides differently is a conflict, left for the user to choose.
//
// Jobs append their sections (Transcript, Tags, Summary) at the end of a draft while it is being
// edited, often where the user is typing too. When both sides only added lines at the same place
// and one side's lines are whole "## " sections, both are kept, the sections after the other
// side's lines, as a job would have appended them: a heading the user's text already has is kept
// twice rather than dropped, and the merge says so.
//
// Pure functions over strings: no page, so they are tested in node and reused by every view that
// merges or compares versions.
import { diffArrays } from '../vendor/diff/array.js';

// Lines of a text, and whether it ends with a line break (kept apart, so a text that only gained
// a final line break does not read as a changed last line).
function linesOf(text) {
  const lines = text.split('\n');
  const endsWithBreak = lines.length > 1 && lines[lines.length - 1] === '';
  if (endsWithBreak) lines.pop();
  return { lines, endsWithBreak };
}

// The places where `side` differs from `base`: { start, end } in base's lines (end exclusive; an
// insertion has start === end) and the side's lines there.
function hunks(base, side) {
  const found = [];
  let at = 0;
  let open = null;
  for (const change of diffArrays(base, side)) {
    if (!change.added && !change.removed) {
      open = null;
      at += change.count;
      continue;
    }
    if (!open) {
      open = { start: at, end: at, lines: [] };
      found.push(open);
    }
    if (change.removed) {
      at += change.count;
      open.end = at;
    } else {
      open.lines.push(...change.value);
    }
  }
  return found;
}

// Whether two places touch or overlap in the base: changes right next to each other are one place.
const touch = (a, b) => a.start <= b.end && b.start <= a.end;

// The side's version of base[start, end), with its hunks inside that range applied.
function applyHunks(base, start, end, sideHunks) {
  const out = [];
  let at = start;
  for (const hunk of sideHunks) {
    out.push(...base.slice(at, hunk.start), ...hunk.lines);
    at = hunk.end;
  }
  out.push(...base.slice(at, end));
  return out;
}

const isBlank = (line) => line.trim() === '';

function commonHead(a, b) {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n++;
  return n;
}
const sameLines = (a, b) => a.length === b.length && a.every((line, i) => line === b[i]);

function trimBlankEdges(lines) {
  let first = 0;
  let last = lines.length;
  while (first < last && isBlank(lines[first])) first++;
  while (last > first && isBlank(lines[last - 1])) last--;
  return lines.slice(first, last);
}

// Lines that hold only whole sections: after blank lines, the first one is a "## " heading.
function wholeSections(lines) {
  const body = trimBlankEdges(lines);
  return body.length > 0 && body[0].startsWith('## ');
}

export function headingsOf(lines) {
  return lines.filter((line) => line.startsWith('## ')).map((line) => line.slice(3).trim());
}

function trailingBlanks(lines) {
  let n = 0;
  while (n < lines.length && isBlank(lines[lines.length - 1 - n])) n++;
  return n;
}

// Both sides only added lines at one place, one of them whole sections: the other side's lines,
// then the sections, one blank line between them. Null when the rule does not apply.
function appendedSections(mineLines, theirsLines) {
  let first;
  let second;
  if (wholeSections(theirsLines)) [first, second] = [mineLines, theirsLines];
  else if (wholeSections(mineLines)) [first, second] = [theirsLines, mineLines];
  else return null;
  if (first.every(isBlank)) return second;
  return [...first.slice(0, first.length - trailingBlanks(first)), '', ...trimBlankEdges(second)];
}

// Merges the three versions. Returns { chunks, conflicts, endsWithBreak }: chunks in order, each
// { kind, lines } with kind "same" (nobody changed them), "mine", "theirs" or "both" (changed on
// one side, or on both the same way), "sections" (both added at one place, one side sections), or
// { kind: "conflict", base, mine, theirs } for a place changed on both sides differently.
export function mergeThreeWays(baseText, mineText, theirsText) {
  const base = linesOf(baseText);
  const mine = linesOf(mineText);
  const theirs = linesOf(theirsText);
  const mineHunks = hunks(base.lines, mine.lines);
  const theirHunks = hunks(base.lines, theirs.lines);
  const chunks = [];
  let conflicts = 0;
  let at = 0;
  let i = 0;
  let j = 0;
  const same = (lines) => {
    if (lines.length) chunks.push({ kind: 'same', lines });
  };
  while (i < mineHunks.length || j < theirHunks.length) {
    // The next place: the earliest hunk, grown by every hunk of either side that touches it.
    const next = j >= theirHunks.length || (i < mineHunks.length && mineHunks[i].start <= theirHunks[j].start)
      ? mineHunks[i] : theirHunks[j];
    const place = { start: next.start, end: next.end };
    const mineHere = [];
    const theirsHere = [];
    for (let grew = true; grew;) {
      grew = false;
      if (i < mineHunks.length && touch(mineHunks[i], place)) {
        mineHere.push(mineHunks[i]);
        place.start = Math.min(place.start, mineHunks[i].start);
        place.end = Math.max(place.end, mineHunks[i].end);
        i++;
        grew = true;
      }
      if (j < theirHunks.length && touch(theirHunks[j], place)) {
        theirsHere.push(theirHunks[j]);
        place.start = Math.min(place.start, theirHunks[j].start);
        place.end = Math.max(place.end, theirHunks[j].end);
        j++;
        grew = true;
      }
    }
    same(base.lines.slice(at, place.start));
    const baseLines = base.lines.slice(place.start, place.end);
    const mineLines = applyHunks(base.lines, place.start, place.end, mineHere);
    const theirsLines = applyHunks(base.lines, place.start, place.end, theirsHere);
    if (!theirsHere.length) {
      chunks.push({ kind: 'mine', lines: mineLines, base: baseLines });
    } else if (!mineHere.length) {
      chunks.push({ kind: 'theirs', lines: theirsLines, base: baseLines });
    } else if (sameLines(mineLines, theirsLines)) {
      chunks.push({ kind: 'both', lines: mineLines, base: baseLines });
    } else {
      const sections = baseLines.length === 0 ? appendedSections(mineLines, theirsLines) : null;
      if (sections) {
        chunks.push({ kind: 'sections', lines: sections, base: baseLines, mine: mineLines, theirs: theirsLines });
      } else {
        // Lines both sides begin or end the place with alike are no part of the choice.
        const head = commonHead(mineLines, theirsLines);
        const tail = commonHead([...mineLines.slice(head)].reverse(), [...theirsLines.slice(head)].reverse());
        if (head) chunks.push({ kind: 'both', lines: mineLines.slice(0, head), base: [] });
        conflicts++;
        chunks.push({ kind: 'conflict', base: baseLines, mine: mineLines.slice(head, mineLines.length - tail), theirs: theirsLines.slice(head, theirsLines.length - tail) });
        if (tail) chunks.push({ kind: 'both', lines: mineLines.slice(mineLines.length - tail), base: [] });
      }
    }
    at = place.end;
  }
  same(base.lines.slice(at));
  // The final line break follows the side that changed it, else the side whose lines end the text.
  let endsWithBreak = base.endsWithBreak;
  if (mine.endsWithBreak !== base.endsWithBreak) endsWithBreak = mine.endsWithBreak;
  else if (theirs.endsWithBreak !== base.endsWithBreak) endsWithBreak = theirs.endsWithBreak;
  const last = chunks[chunks.length - 1];
  if (last?.kind === 'sections') endsWithBreak = wholeSections(last.theirs) ? theirs.endsWithBreak : mine.endsWithBreak;
  return { chunks, conflicts, endsWithBreak };
}

// The lines a conflict contributes for a choice: "mine", "theirs" or "both" (the file's lines
// first, then the user's: the file's were saved earlier).
export function choose(chunk, choice) {
  if (choice === 'mine') return chunk.mine;
  if (choice === 'theirs') return chunk.theirs;
  return [...chunk.theirs, ...chunk.mine];
}

// The merged text, with `choices[k]` for the k-th conflict ("both" when not given).
export function mergedText(result, choices = []) {
  const lines = [];
  let k = 0;
  for (const chunk of result.chunks) {
    if (chunk.kind === 'conflict') lines.push(...choose(chunk, choices[k++] ?? 'both'));
    else lines.push(...chunk.lines);
  }
  const text = lines.join('\n');
  return result.endsWithBreak && lines.length ? `${text}\n` : text;
}

// What merged without asking: how many places each side changed, the sections the file added,
// and the headings both sides added (kept twice).
export function mergeSummary(result) {
  const summary = { mine: 0, theirs: 0, theirSections: [], headingsTwice: [] };
  for (const chunk of result.chunks) {
    if (chunk.kind === 'mine') summary.mine++;
    if (chunk.kind === 'theirs') {
      summary.theirs++;
      summary.theirSections.push(...headingsOf(chunk.lines.filter((l) => !chunk.base.includes(l))));
    }
    if (chunk.kind === 'sections') {
      summary.mine++;
      summary.theirs++;
      summary.theirSections.push(...headingsOf(chunk.theirs));
      const mineHeadings = new Set(headingsOf(chunk.mine));
      summary.headingsTwice.push(...headingsOf(chunk.theirs).filter((h) => mineHeadings.has(h)));
    }
  }
  return summary;
}

// A line diff of two versions for display: { kind: "same" | "added" | "removed", line }.
export function lineDiff(fromText, toText) {
  const rows = [];
  for (const change of diffArrays(linesOf(fromText).lines, linesOf(toText).lines)) {
    const kind = change.added ? 'added' : change.removed ? 'removed' : 'same';
    for (const line of change.value) rows.push({ kind, line });
  }
  return rows;
}

// For text kept without the version it was written against (by older pages): the file's text
// without the sections it has and the user's text lacks, the way jobs add them. Those sections
// then merge as the file's own change.
export function guessBase(mineText, theirsText) {
  const known = new Set(headingsOf(linesOf(mineText).lines));
  const { lines, endsWithBreak } = linesOf(theirsText);
  const kept = [];
  let skipping = false;
  for (const line of lines) {
    if (line.startsWith('## ')) skipping = !known.has(line.slice(3).trim());
    if (!skipping) kept.push(line);
  }
  const text = trimBlankEdges(kept).length ? kept.slice(0, kept.length - trailingBlanks(kept)).join('\n') : '';
  return endsWithBreak && text ? `${text}\n` : text;
}
