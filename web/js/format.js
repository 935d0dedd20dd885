// Display helpers.

export function humanSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n >= 1073741824) return `${(n / 1073741824).toFixed(1)} GB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

// The media folder of an idea is named after its draft file without ".md".
export function ideaOf(filename) {
  return filename.endsWith('.md') ? filename.slice(0, -3) : filename;
}

// Job params and results are stored as JSON text; show them readably, or as they came.
export function prettyJson(value) {
  if (value === null || value === undefined) return '';
  if (typeof value !== 'string') return JSON.stringify(value, null, 2);
  try {
    return JSON.stringify(JSON.parse(value), null, 2);
  } catch {
    return value;
  }
}
