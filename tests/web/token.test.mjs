// The access token: taken from the address, kept on this device on a secure origin (the loopback
// address counts as one), asked for when refused, forgotten by "Sign out on this device".
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { DESKTOP, openPage, shoot } from './support/browser.mjs';
import { useDashboard, overviewShown } from './support/dashboard.mjs';

const dash = useDashboard();

describe('token handling', () => {
  test('takes the token from the address, keeps it on this device and hides it', async () => {
    const { page, context, errors } = await dash.open();
    await overviewShown(page);
    assert.ok(!page.url().includes('token='), `token still in the address: ${page.url()}`);
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('murvelbox.token')), dash.server.token);
    assert.equal(await page.evaluate(() => localStorage.getItem('murvelbox.token')), dash.server.token);
    await page.reload();
    await overviewShown(page);
    assert.equal(await page.locator('#token-dialog').isVisible(), false);
    await shoot(page, 'overview-desktop');
    // An empty library opens on its first steps.
    await page.getByRole('link', { name: 'Capture your first idea' }).waitFor();
    await page.getByRole('link', { name: 'Paste a video URL' }).click();
    await page.waitForURL(/#capture\/url$/);
    await page.waitForFunction(() => document.activeElement?.name === 'url');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('asks for the token when it is missing, and again when it is refused', async () => {
    const { page, context, errors } = await openPage(dash.browser);
    await page.goto(`${dash.server.baseUrl}/#overview`);
    const dialog = page.locator('#token-dialog');
    await dialog.getByText('Enter the access token').waitFor();
    await dialog.getByText('murvelbox-server --print-dashboard-url').waitFor();
    await shoot(page, 'token-dialog-desktop');
    await dialog.getByLabel('Token').fill('wrong-token');
    await dialog.getByRole('button', { name: 'Connect' }).click();
    await dialog.getByText('refused').waitFor();
    await dialog.getByLabel('Token').fill('still-wrong');
    await dialog.getByRole('button', { name: 'Connect' }).click();
    await dialog.getByText('refused').waitFor();
    await dialog.getByLabel('Token').fill(dash.server.token);
    await dialog.getByRole('button', { name: 'Connect' }).click();
    await overviewShown(page);
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => sessionStorage.getItem('murvelbox.token')), dash.server.token);
    // The focus goes to the view, not to the page body.
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"keep me signed in" is the default on a secure origin; unticked, the token is kept for the tab only', async () => {
    for (const keep of [false, true]) {
      const { page, context, errors } = await openPage(dash.browser);
      await page.goto(`${dash.server.baseUrl}/#overview`);
      const dialog = page.locator('#token-dialog');
      await dialog.getByLabel('Token').fill(dash.server.token);
      assert.equal(await dialog.getByLabel('Keep me signed in on this device').isChecked(), true);
      if (!keep) await dialog.getByLabel('Keep me signed in on this device').uncheck();
      await dialog.getByRole('button', { name: 'Connect' }).click();
      await overviewShown(page);
      assert.equal(await page.evaluate(() => localStorage.getItem('murvelbox.token')), keep ? dash.server.token : null);
      // A new tab of the same browser profile.
      const tab = await context.newPage();
      await tab.goto(`${dash.server.baseUrl}/#overview`);
      if (keep) await overviewShown(tab);
      else await tab.locator('#token-dialog').getByText('Enter the access token').waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('"Sign out on this device" forgets the token, and the dialog says which captures wait', async () => {
    // No retries of the outbox meanwhile: the capture stays waiting.
    const { page, context, errors } = await dash.open(DESKTOP, '', { outboxRetryMs: 3600000 });
    await overviewShown(page);
    await page.evaluate(() => import('/js/outbox.js').then((m) => m.queueCapture('ingest', { url: '', idea: 'X' }, 'waiting capture')));
    await page.locator('details.menu > summary').click();
    await page.getByRole('button', { name: 'Sign out on this device' }).click();
    const dialog = page.locator('#token-dialog');
    await dialog.getByText('Signed out on this device').waitFor();
    await dialog.getByText('1 capture waits in this browser').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('murvelbox.token')), null);
    await shoot(page, 'token-dialog-waiting-desktop');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
