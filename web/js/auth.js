// The server token: taken from "?token=", kept for this browser session (or, when the user asks
// for it, on this device), removed from the address bar, and asked for when missing or refused.

const KEY = 'murvelbox.token';
let pendingPrompt = null;

export function adoptTokenFromAddress() {
  const url = new URL(location.href);
  const token = url.searchParams.get('token');
  if (token === null) return;
  if (token) setToken(token);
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
  input.value = '';
  return new Promise((resolve) => {
    const onSubmit = (event) => {
      event.preventDefault();
      const token = input.value.trim();
      if (!token) return;
      form.removeEventListener('submit', onSubmit);
      setToken(token, remember.checked);
      dialog.close();
      resolve(token);
    };
    form.addEventListener('submit', onSubmit);
    if (!dialog.open) dialog.showModal();
    input.focus();
  });
}
