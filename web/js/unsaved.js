// Text typed into a draft's editor and not saved yet, kept per file in this browser so a reload,
// a closed tab or a crash does not lose it. `baseHash` is the version of the file the text was
// written against: saving it later names that version, so a file changed meanwhile is noticed.
const PREFIX = 'murvelbox.unsaved.';

export function keepUnsaved(filename, text, baseHash) {
  try {
    localStorage.setItem(PREFIX + filename, JSON.stringify({ text, baseHash, at: new Date().toISOString() }));
  } catch {
    // Storage full or refused: the leave warning still protects the text in this tab.
  }
}

export function readUnsaved(filename) {
  try {
    const saved = JSON.parse(localStorage.getItem(PREFIX + filename) ?? 'null');
    return saved && typeof saved.text === 'string' ? saved : null;
  } catch {
    return null;
  }
}

export function dropUnsaved(filename) {
  localStorage.removeItem(PREFIX + filename);
}
