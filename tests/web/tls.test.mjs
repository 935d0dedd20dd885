// HTTPS with a certificate made at test time: the dashboard loads over TLS, counts as a secure
// origin and gets its service worker, which is what a phone on the LAN needs for the offline app.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PHONE, installed, launchBrowser, openPage, shoot } from './support/browser.mjs';
import { startServer } from './support/server.mjs';

test('serves the dashboard over HTTPS, with its service worker', async () => {
  const server = await startServer(null, { tls: true });
  const browser = await launchBrowser({ trustCertificate: server.certificate });
  try {
    assert.match(server.banner, new RegExp(`https://127\\.0\\.0\\.1:${server.port}`));
    assert.doesNotMatch(server.banner, /http:\/\/127/);
    const { filename } = (await server.api('/api/drafts/new', { method: 'POST', body: { title: 'Secure idea', tags: '' } })).json;

    const { page, context, errors } = await openPage(browser, PHONE);
    await page.goto(`${server.baseUrl}/?token=${encodeURIComponent(server.token)}#drafts`);
    await page.locator('.draft-row', { hasText: filename }).waitFor();
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    await installed(page);
    assert.equal(await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).active.scriptURL),
      `${server.baseUrl}/sw.js`);
    await shoot(page, 'drafts-https-phone');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await browser.close();
    await server.stop();
  }
});
