// Warns before the user leaves a view that holds unsaved text: the browser's own prompt when the
// page is closed or reloaded, a confirmation when another view is chosen in the dashboard.
const guards = new Set();

// `check` returns a message while leaving would drop something, or null. Returns the remover.
export function guardLeaving(check) {
  guards.add(check);
  return () => guards.delete(check);
}

function pendingMessage() {
  for (const check of guards) {
    const message = check();
    if (message) return message;
  }
  return null;
}

// For in-app navigation: true when the user may go.
export function mayLeave() {
  const message = pendingMessage();
  return !message || confirm(message);
}

window.addEventListener('beforeunload', (event) => {
  if (!pendingMessage()) return;
  event.preventDefault();
  event.returnValue = '';
});
