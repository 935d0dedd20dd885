// JSON calls to the server with the bearer token. A refused token asks for a new one and
// repeats the call; a missing server raises an ApiError with status 0.
import { askForToken, getToken, tokenRefused } from './auth.js';
import { setConnection } from './connection.js';

export class ApiError extends Error {
  constructor(status, message, data = null) {
    super(message);
    this.status = status;
    this.data = data; // the decoded reply body, for replies that carry more than the message
  }

  // The server was not reached at all: worth trying again later.
  get offline() {
    return this.status === 0;
  }

  // 501 and 503 mean the service is missing from this server, not that the call was wrong.
  get unavailable() {
    return this.status === 501 || this.status === 503 || this.status === 404;
  }
}

export async function ensureToken() {
  if (!getToken()) await askForToken('Enter the access token shown on the server\u2019s control screen.');
}

// `requestId`: the capture's request id, for the routes that create something.
export async function request(method, path, body, { requestId = null } = {}) {
  await ensureToken();
  for (;;) {
    const used = getToken();
    const response = await send(method, path, body, used, requestId);
    if (response.status === 401) {
      await tokenRefused(used);
      continue;
    }
    setConnection({ online: true, stale: response.headers.get('X-Murvelbox-Offline') === '1' });
    return decode(response);
  }
}

async function send(method, path, body, token, requestId) {
  const headers = { Authorization: `Bearer ${token}` };
  if (requestId) headers['Idempotency-Key'] = requestId;
  const init = { method, headers, cache: 'no-store' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  try {
    return await fetch(path, init);
  } catch {
    setConnection({ online: false, stale: false });
    throw new ApiError(0, 'the server cannot be reached (offline)');
  }
}

async function decode(response) {
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = null;
  }
  if (!response.ok) {
    const message = data && typeof data.error === 'string' ? data.error : text.trim() || response.statusText;
    throw new ApiError(response.status, message || `HTTP ${response.status}`, data);
  }
  return data;
}

export const api = {
  get: (path) => request('GET', path),
  post: (path, body = {}, options = {}) => request('POST', path, body, options),
};

// Media URLs for <audio>, <video> and <img>, which cannot send headers: the token goes in the query.
export function mediaUrl(idea, subdir, name) {
  const parts = [idea, ...(subdir ? subdir.split('/') : []), name].map(encodeURIComponent);
  return `/media/${parts.join('/')}?token=${encodeURIComponent(getToken())}`;
}
