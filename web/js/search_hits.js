// What the header search shows of the server's hits and where each hit leads. No page access
// here, so the rules can be checked without a browser.

// Headings in the order the kinds are named; the groups themselves follow the ranking.
export const KIND_HEADINGS = {
  draft: 'Drafts',
  package: 'Packages',
  clarification: 'Clarifications',
  transcript: 'Transcripts',
  summary: 'Summaries',
};

// Cuts the snippet into plain and marked pieces. The ranges are UTF-16 offsets, which is how
// JavaScript strings index; ranges that are broken, outside the text or overlapping are mended
// rather than trusted, so a bad reply can never drop or repeat a part of the text.
export function snippetParts(snippet, highlights) {
  const text = typeof snippet === 'string' ? snippet : '';
  const ranges = (Array.isArray(highlights) ? highlights : [])
    .filter((r) => Array.isArray(r) && Number.isInteger(r[0]) && Number.isInteger(r[1]) && r[1] > 0)
    .map(([offset, length]) => [Math.max(0, offset), Math.min(text.length, offset + length)])
    .filter(([from, to]) => from < to)
    .sort((a, b) => a[0] - b[0]);
  const parts = [];
  let at = 0;
  for (const [from, to] of ranges) {
    if (to <= at) continue;
    const start = Math.max(from, at);
    if (start > at) parts.push({ text: text.slice(at, start), marked: false });
    parts.push({ text: text.slice(start, to), marked: true });
    at = to;
  }
  if (at < text.length) parts.push({ text: text.slice(at), marked: false });
  return parts;
}

// Hits grouped by kind. A group stands where its best hit ranks, so the first hit shown is
// always the best one, the one Enter opens. Kinds this dashboard does not know are left out.
export function groupHits(results) {
  const groups = new Map();
  for (const hit of Array.isArray(results) ? results : []) {
    if (!KIND_HEADINGS[hit?.kind]) continue;
    if (!groups.has(hit.kind)) groups.set(hit.kind, { kind: hit.kind, heading: KIND_HEADINGS[hit.kind], hits: [] });
    groups.get(hit.kind).hits.push(hit);
  }
  return [...groups.values()];
}

// "1:13" or "1:02:05" for a position in a recording.
export function clock(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const [h, m, s] = [Math.floor(total / 3600), Math.floor(total / 60) % 60, total % 60];
  const two = (n) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

// The dashboard address a hit opens, or null when the file it belongs to is gone. A transcript
// hit opens its draft with the recording cued at the spoken moment.
export function hitAddress(hit) {
  const file = typeof hit?.filename === 'string' && hit.filename ? encodeURIComponent(hit.filename) : null;
  switch (hit?.kind) {
    case 'package':
      return file && `#draft/packages/${file}`;
    case 'clarification':
      return '#clarify';
    case 'transcript':
      if (!file) return null;
      return typeof hit.media_path === 'string' && hit.media_path
        ? `#draft/drafts/${file}/play/${encodeURIComponent(hit.media_path)}/${Math.max(0, Number(hit.start) || 0)}`
        : `#draft/drafts/${file}`;
    default:
      return file && `#draft/drafts/${file}`;
  }
}
