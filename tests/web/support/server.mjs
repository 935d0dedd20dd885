// Starts a real murvelbox-server on a free loopback port with a fresh app folder, and stops it.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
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

// `again`: the app folder, port and token of a server stopped with { keepFiles: true }, to start
// the same server once more.
export async function startServer(again = null) {
  const appDir = again?.appDir ?? await mkdtemp(path.join(tmpdir(), 'murvel-web-'));
  const port = again?.port ?? await freePort();
  const token = again?.token ?? `web-test-token-${Math.random().toString(36).slice(2)}-0123456789`;
  if (!again) {
    await writeFile(path.join(appDir, 'murvelbox_config.json'),
      JSON.stringify({ server: { port, bind: '127.0.0.1', auth_token: token } }, null, 2));
  }
  const child = spawn(serverBinary(), ['--app-dir', appDir, '--no-mdns'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const banner = await waitForBanner(child, port);
  const baseUrl = `http://127.0.0.1:${port}`;

  const api = async (route, { method = 'GET', body } = {}) => {
    const response = await fetch(baseUrl + route, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await response.text();
    let json = null;
    try { json = JSON.parse(text); } catch { json = null; }
    return { status: response.status, json, text };
  };

  // The status of a streaming route without waiting for its body.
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

  return { baseUrl, token, appDir, port, banner, api, statusOf, stop };
}
