// Captures made while the server is away wait in the browser and are sent once, in order, when
// it answers again; one the server refuses stays visible with its error.
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { PHONE, launchBrowser, openPage, shoot } from './support/browser.mjs';
import { until } from './support/dashboard.mjs';
import { startServer } from './support/server.mjs';

test('offline captures are kept, shown as pending and delivered once after the server restarts', async () => {
  let server = await startServer();
  const browser = await launchBrowser();
  try {
    const { page, context, errors } = await openPage(browser, PHONE);
    await context.addInitScript(() => { window.murvelTiming = { outboxRetryMs: 300 }; });
    await server.api('/api/drafts/new', { method: 'POST', body: { title: 'Trailer', tags: '' } });
    await page.goto(`${server.baseUrl}/?token=${encodeURIComponent(server.token)}#capture`);
    // The picker's list is loaded while the server is there.
    const urlForm = page.locator('form', { has: page.getByRole('button', { name: 'Process URL' }) });
    await urlForm.getByRole('combobox', { name: 'Idea' }).fill('Trail');
    await urlForm.getByRole('option', { name: /Trailer/ }).click();

    await server.stop({ keepFiles: true });
    await page.getByLabel('Title').fill('Offline idea');
    await page.getByLabel('Tags').fill('train, notebook');
    await page.getByRole('button', { name: 'Create draft' }).click();
    await page.locator('.toast', { hasText: 'offline' }).waitFor();
    await urlForm.getByLabel('Media URL').fill('http://127.0.0.1:9/offline.mp4');
    await urlForm.getByRole('button', { name: 'Process URL' }).click();
    // A capture the server will refuse (as one queued by an older page could be).
    await page.evaluate(() => import('/js/outbox.js').then((m) => m.queueCapture('ingest', { url: '', idea: 'TRAILER' }, 'broken capture')));
    const rows = page.locator('.outbox-row');
    await until(async () => (await rows.count()) === 3);
    assert.deepEqual(await rows.evaluateAll((nodes) => nodes.map((n) => n.dataset.state)), ['pending', 'pending', 'pending']);
    assert.equal(await page.getByLabel('Title').inputValue(), '', 'the form is free for the next idea');
    await page.locator('#connection[data-state="offline"]').waitFor();
    await shoot(page, 'capture-offline-queue-phone');

    const delivered = [];
    page.on('response', (r) => {
      if (r.request().method() === 'POST') delivered.push(new URL(r.url()).pathname);
    });
    server = await startServer(server);
    await page.locator('.outbox-row[data-state="refused"]').waitFor();
    await until(async () => (await rows.count()) === 1);
    const refused = page.locator('.outbox-row[data-state="refused"]');
    await refused.getByText('The server said: Missing url or idea').waitFor();

    const drafts = await readdir(path.join(server.appDir, 'DRAFTS'));
    assert.deepEqual(drafts.filter((f) => f.startsWith('OFFLINE_IDEA')), ['OFFLINE_IDEA.md']);
    const draft = (await server.api('/api/drafts/OFFLINE_IDEA.md')).json;
    assert.deepEqual(draft.tags, ['train', 'notebook']);
    const jobs = (await server.api('/api/jobs')).json;
    if (Array.isArray(jobs)) {
      assert.equal(jobs.filter((j) => j.idea === 'TRAILER' && JSON.stringify(j.params).includes('offline.mp4')).length, 1);
    }
    // Each capture reached the server once, the draft before the URL queued after it.
    assert.deepEqual(delivered.filter((p) => p !== '/api/drafts/save'), ['/api/drafts/new', '/api/media/ingest', '/api/media/ingest']);
    await shoot(page, 'capture-refused-phone');

    await refused.getByRole('button', { name: 'Remove broken capture' }).click();
    await refused.waitFor({ state: 'detached' });
    assert.equal(await page.locator('section', { hasText: 'Waiting to be sent' }).isVisible(), false);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});
