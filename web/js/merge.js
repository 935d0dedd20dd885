// Sections ("## Heading" up to the next one) of a newer file that the user's text lacks. Jobs add
// their Transcript, Tags and Summary sections this way while a draft is open in an editor; they
// are carried over whichever version the user keeps.

function sections(text) {
  const found = [];
  let current = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('## ')) {
      current = { heading: line.trim(), lines: [line] };
      found.push(current);
    } else if (current) {
      current.lines.push(line);
    }
  }
  return found;
}

export function sectionsOnlyIn(theirs, mine) {
  const known = new Set(sections(mine).map((s) => s.heading));
  return sections(theirs).filter((s) => !known.has(s.heading)).map((s) => s.lines.join('\n').trimEnd());
}

// The user's text with the sections only the newer file has appended, the way jobs append them.
export function mineWithTheirSections(mine, theirs) {
  const extra = sectionsOnlyIn(theirs, mine);
  if (!extra.length) return mine;
  return `${mine.trimEnd()}\n\n${extra.join('\n\n')}\n`;
}
