// Text typed into a form and not sent yet (Capture, Clarify), kept per form in this browser like
// the draft editor's unsaved text: changing view, a redraw of the list or a reload brings it back,
// and leaving asks first. The form's request id is kept with it, so a capture sent again after a
// failed try (whose reply may have been lost) is taken once.
import { guardLeaving } from './leave_guard.js';
import { newRequestId } from './request_id.js';

const PREFIX = 'murvelbox.form.';

function read(key) {
  try {
    const kept = JSON.parse(localStorage.getItem(PREFIX + key) ?? 'null');
    return kept && typeof kept.values === 'object' && kept.values ? kept : null;
  } catch {
    return null;
  }
}

function write(key, value) {
  try {
    localStorage.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    // Storage full or refused: the leave warning still protects the text in this tab.
  }
}

// `controls`: the form's fields (each with a name). Their values as drawn count as empty; what
// differs from them is kept. `leaveWarning`: the question asked before leaving with such text.
export function keptForm(key, controls, leaveWarning) {
  const initial = controls.map((control) => control.value);
  const kept = read(key);
  for (const control of controls) {
    if (typeof kept?.values[control.name] === 'string') control.value = kept.values[control.name];
  }
  let requestId = typeof kept?.requestId === 'string' ? kept.requestId : newRequestId();
  const changed = () => controls.some((control, i) => control.value !== initial[i]);
  const save = () => {
    if (!changed()) {
      localStorage.removeItem(PREFIX + key);
      return;
    }
    write(key, { values: Object.fromEntries(controls.map((c) => [c.name, c.value])), requestId, at: new Date().toISOString() });
  };
  for (const control of controls) control.addEventListener('input', save);
  const unguard = guardLeaving(() => (changed() ? leaveWarning : null));
  return {
    changed,
    requestId: () => requestId,
    // The form's content reached the server (or the outbox): the next capture is a new one.
    sent() {
      localStorage.removeItem(PREFIX + key);
      requestId = newRequestId();
    },
    dispose: unguard,
  };
}
