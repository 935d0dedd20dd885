// The server token: taken from "?token=" or the dialog, removed from the address bar, and asked for
// when missing or refused. On a secure origin (HTTPS, localhost: where the installed app and its
// offline captures work) it is kept on this device by default, so the app opens signed in after a
// restart of the browser and captures made offline can be sent; elsewhere it is kept for the tab
// session unless the user asks. "Sign out on this device" forgets it.

const KEY = 'murvelbox.token';
let pendingPrompt = null;

export function adoptTokenFromAddress() {
  const url = new URL(location.href);
  const token = url.searchParams.get('token');
  if (token === null) return;
  if (token) setToken(token, keepsTokenByDefault() || localStorage.getItem(KEY) !== null);
  url.searchParams.delete('token');
  history.replaceState(history.state, '', url.pathname + url.search + url.hash);
}

export function getToken() {
  return sessionStorage.getItem(KEY) ?? localStorage.getItem(KEY) ?? '';
}

// `remember`: also keep it in localStorage, so new tabs and restarts of the browser stay signed in.
export function setToken(token, remember = localStorage.getItem(KEY) !== null) {
  sessionStorage.setItem(KEY, token);
  if (remember) localStorage.setItem(KEY, token);
  else localStorage.removeItem(KEY);
}

export function forgetToken() {
  sessionStorage.removeItem(KEY);
  localStorage.removeItem(KEY);
}

function keepsTokenByDefault() {
  return Boolean(globalThis.isSecureContext);
}

// Forgets the token here, and the saved replies it opened.
export function signOut() {
  forgetToken();
  navigator.serviceWorker?.controller?.postMessage({ type: 'forget-api-cache' });
}

// After the dialog: the focus goes to the view's heading (the view may still be drawing).
function focusView() {
  const started = Date.now();
  const attempt = () => {
    const heading = document.querySelector('main h1');
    if (heading) {
      heading.tabIndex = -1;
      heading.focus();
    } else if (Date.now() - started < 2000) {
      requestAnimationFrame(attempt);
    } else {
      document.getElementById('view')?.focus();
    }
  };
  attempt();
}

// Says in the dialog that captures wait for the token, when some do.
async function showWaitingCaptures(node) {
  node.hidden = true;
  try {
    const { listCaptures } = await import('./outbox.js');
    const waiting = (await listCaptures()).filter((c) => c.state === 'pending').length;
    if (!waiting) return;
    node.textContent = `${waiting} capture${waiting === 1 ? ' waits' : 's wait'} in this browser; ${waiting === 1 ? 'it is' : 'they are'} sent once the server takes the token.`;
    node.hidden = false;
  } catch {
    // Without the box there is nothing to tell.
  }
}

// A reply refused the token `used`. Another request may already have brought a new token; only
// when the refused token is still the current one is it dropped and a new one asked for.
export async function tokenRefused(used) {
  if (getToken() !== used) return;
  forgetToken();
  navigator.serviceWorker?.controller?.postMessage({ type: 'forget-api-cache' });
  await askForToken('The server refused this token. Enter the current access token.');
}

// One dialog at a time: parallel requests that are refused all wait for the same answer.
export function askForToken(reason) {
  pendingPrompt ??= showPrompt(reason).finally(() => {
    pendingPrompt = null;
  });
  return pendingPrompt;
}

function showPrompt(reason) {
  const dialog = document.getElementById('token-dialog');
  // Escape must not leave the app without a token.
  dialog.oncancel = (event) => event.preventDefault();
  const form = dialog.querySelector('form');
  const input = dialog.querySelector('input[name="token"]');
  const remember = dialog.querySelector('input[name="remember"]');
  dialog.querySelector('.reason').textContent = reason;
  showWaitingCaptures(dialog.querySelector('.waiting'));
  remember.checked = keepsTokenByDefault() || localStorage.getItem(KEY) !== null;
  input.value = '';
  return new Promise((resolve) => {
    const onSubmit = (event) => {
      event.preventDefault();
      const token = input.value.trim();
      if (!token) return;
      form.removeEventListener('submit', onSubmit);
      setToken(token, remember.checked);
      dialog.close();
      focusView();
      resolve(token);
    };
    form.addEventListener('submit', onSubmit);
    if (!dialog.open) dialog.showModal();
    input.focus();
  });
}
