// Request ids: made once per capture and sent with every try of it ("Idempotency-Key"), so a
// capture whose reply was lost and that is sent again creates nothing twice. crypto.randomUUID
// exists on secure origins only; a LAN address over plain HTTP gets the same from random bytes.
export function newRequestId() {
  if (globalThis.crypto?.randomUUID) return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}
