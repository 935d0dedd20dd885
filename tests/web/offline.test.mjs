// The installed app keeps its shell when the server goes away and says that it shows saved data.
import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { overviewShown } from './support/dashboard.mjs';
import { PHONE, installed, launchBrowser, launchProfile, openPage, shoot } from './support/browser.mjs';
import { repoRoot, startServer } from './support/server.mjs';

const SERVED = ['.html', '.css', '.js', '.png', '.ico', '.svg', '.json', '.webmanifest'];

test('every dashboard file is served by the server and saved for offline use', async () => {
  const webDir = path.join(repoRoot, 'web');
  const files = (await readdir(webDir, { recursive: true, withFileTypes: true }))
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(webDir, path.join(entry.parentPath ?? entry.path, entry.name)).split(path.sep).join('/'));
  const worker = await readFile(path.join(webDir, 'sw.js'), 'utf8');
  const shell = new Set([...worker.slice(worker.indexOf('const SHELL'), worker.indexOf('];')).matchAll(/'(\/[^']*)'/g)].map((m) => m[1]));
  for (const file of files) {
    assert.ok(SERVED.some((ext) => file.endsWith(ext)), `${file} has an extension the server does not serve`);
    if (file === 'sw.js') continue;
    assert.ok(shell.has(file === 'dashboard.html' ? '/' : `/${file}`), `${file} is missing from the offline shell in sw.js`);
  }
  for (const entry of shell) {
    if (entry !== '/') assert.ok(files.includes(entry.slice(1)), `sw.js lists ${entry}, which does not exist`);
  }
  // The modules the page fetches ahead of the first paint exist (a renamed one would cost a 404).
  const page = await readFile(path.join(webDir, 'dashboard.html'), 'utf8');
  const preloaded = [...page.matchAll(/<link rel="modulepreload" href="\/([^"]+)">/g)].map((m) => m[1]);
  assert.ok(preloaded.length > 0);
  for (const module of preloaded) assert.ok(files.includes(module), `dashboard.html preloads ${module}, which does not exist`);
});

test('shows the saved shell and data, marked, when the server is gone', async () => {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const { page, errors } = await openPage(browser);
    const manifest = await (await fetch(`${server.baseUrl}/manifest.webmanifest`)).json();
    assert.ok(manifest.icons.some((i) => i.type === 'image/png') && manifest.icons.some((i) => i.type === 'image/svg+xml'));

    await page.goto(`${server.baseUrl}/?token=${encodeURIComponent(server.token)}#overview`);
    await installed(page);
    // Loaded again under the worker, so that the replies are saved.
    await page.reload();
    await overviewShown(page);
    await page.locator('#connection[data-state="online"]').waitFor();

    await server.stop();
    await page.reload();
    await overviewShown(page);
    await page.locator('#connection[data-state="stale"]', { hasText: 'showing saved data' }).waitFor();
    // A capture without a server is kept in the browser, and the page says why.
    await page.goto(`${page.url().split('#')[0]}#capture`);
    await page.getByLabel('Title').fill('Offline idea');
    await page.getByRole('button', { name: 'Create draft' }).click();
    await page.locator('.toast', { hasText: 'offline' }).waitFor();
    await page.locator('#connection[data-state="offline"]').waitFor();
    await shoot(page, 'offline-desktop');
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});

// The installed app after a restart of the browser: signed in with the token it was first opened
// with, and able to capture while the server is away.
test('a cold start of the installed app stays signed in and captures offline', async () => {
  let server = await startServer();
  const profile = await mkdtemp(path.join(tmpdir(), 'murvel-profile-'));
  try {
    let browser = await launchProfile(profile, PHONE);
    let page = browser.pages()[0] ?? await browser.newPage();
    await page.goto(`${server.baseUrl}/?token=${encodeURIComponent(server.token)}#overview`);
    await installed(page);
    await overviewShown(page);
    await browser.close();

    await server.stop({ keepFiles: true });
    browser = await launchProfile(profile, PHONE);
    await browser.addInitScript(() => { window.murvelTiming = { outboxRetryMs: 300, probeFirstMs: 100, probeLongestMs: 300 }; });
    page = browser.pages()[0] ?? await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${server.baseUrl}/#capture`);
    await page.getByLabel('Title').fill('Idea on a cold start');
    await page.getByRole('button', { name: 'Create draft' }).click();
    await page.locator('.toast', { hasText: 'kept in this browser' }).waitFor();
    assert.equal(await page.locator('#token-dialog').isVisible(), false, 'no token was asked for');
    await page.locator('.outbox-row[data-state="pending"]').waitFor();
    await shoot(page, 'capture-cold-start-offline-phone');

    server = await startServer(server);
    await page.locator('.toast', { hasText: 'Sent: Draft created: IDEA_ON_A_COLD_START.md' }).waitFor();
    assert.deepEqual((await readdir(path.join(server.appDir, 'DRAFTS'))).filter((f) => f.startsWith('IDEA_ON_A_COLD')), ['IDEA_ON_A_COLD_START.md']);
    assert.deepEqual(errors, []);
    await browser.close();
  } finally {
    await server.stop();
    await rm(profile, { recursive: true, force: true });
  }
});
