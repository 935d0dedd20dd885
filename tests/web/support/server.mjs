// Starts a real murvelbox-server on a free loopback port with a fresh app folder, and stops it.
import { execFileSync, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import https from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');

export function serverBinary() {
  const bin = process.env.MURVEL_SERVER_BIN || path.join(repoRoot, 'build/bin/murvelbox-server');
  if (!existsSync(bin)) throw new Error(`murvelbox-server not found at ${bin}; set MURVEL_SERVER_BIN`);
  return bin;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Resolves when the console banner names the port; rejects if the process ends first.
function waitForBanner(child, port) {
  return new Promise((resolve, reject) => {
    let output = '';
    const onData = (chunk) => {
      output += chunk;
      if (output.includes(`running on port ${port}`)) {
        child.stdout.off('data', onData);
        resolve(output);
      }
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.once('exit', (code) => reject(new Error(`murvelbox-server exited with ${code} before listening:\n${output}`)));
  });
}

// A self-signed certificate for 127.0.0.1, made now with openssl, in `<appDir>/tls`; the PEM text
// of the certificate is returned so clients can trust exactly that one.
async function makeCertificate(appDir) {
  const dir = path.join(appDir, 'tls');
  await mkdir(dir, { recursive: true });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', 'key.pem', '-out', 'cert.pem'],
  { cwd: dir, stdio: 'ignore' });
  return readFile(path.join(dir, 'cert.pem'), 'utf8');
}

// fetch() cannot be told to trust one certificate; node's https can.
function httpsFetch(url, { method = 'GET', headers = {}, body, ca, signal }) {
  return new Promise((resolve, reject) => {
    const request = https.request(url, { method, headers, ca, signal }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({ status: response.statusCode, text: async () => text });
      });
    });
    request.on('error', reject);
    request.end(body);
  });
}

// `again`: the app folder, port and token of a server stopped with { keepFiles: true }, to start
// the same server once more. `tls`: serve HTTPS with a certificate made for this server; its PEM
// text is returned as `certificate`.
export async function startServer(again = null, { tls = false } = {}) {
  const appDir = again?.appDir ?? await mkdtemp(path.join(tmpdir(), 'murvel-web-'));
  const port = again?.port ?? await freePort();
  const token = again?.token ?? `web-test-token-${Math.random().toString(36).slice(2)}-0123456789`;
  const certificate = tls ? await makeCertificate(appDir) : null;
  if (!again) {
    const server = { port, bind: '127.0.0.1', auth_token: token };
    if (tls) Object.assign(server, { tls_cert_file: 'tls/cert.pem', tls_key_file: 'tls/key.pem' });
    await writeFile(path.join(appDir, 'murvelbox_config.json'), JSON.stringify({ server }, null, 2));
  }
  const child = spawn(serverBinary(), ['--app-dir', appDir, '--no-mdns'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const banner = await waitForBanner(child, port);
  const baseUrl = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;
  const send = (url, init) => (tls ? httpsFetch(url, { ...init, ca: certificate }) : fetch(url, init));

  const api = async (route, { method = 'GET', body } = {}) => {
    const response = await send(baseUrl + route, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await response.text();
    let json = null;
    try { json = JSON.parse(text); } catch { json = null; }
    return { status: response.status, json, text };
  };

  // The status of a streaming route without waiting for its body (plain HTTP servers only).
  const statusOf = async (route) => {
    const abort = new AbortController();
    const response = await fetch(baseUrl + route, { headers: { Authorization: `Bearer ${token}` }, signal: abort.signal });
    abort.abort();
    return response.status;
  };

  let stopped = false;
  const stop = async ({ keepFiles = false } = {}) => {
    if (stopped) return;
    stopped = true;
    if (child.exitCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
    if (!keepFiles) await rm(appDir, { recursive: true, force: true });
  };

  return { baseUrl, token, appDir, port, banner, certificate, api, statusOf, stop };
}
