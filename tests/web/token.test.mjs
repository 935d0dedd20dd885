// The access token: taken from the address, kept for the session, asked for when refused.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage, shoot } from './support/browser.mjs';
import { useDashboard } from './support/dashboard.mjs';

const dash = useDashboard();

describe('token handling', () => {
  test('takes the token from the address, keeps it for the session and hides it', async () => {
    const { page, context, errors } = await dash.open();
    await page.locator('.stat').first().waitFor();
    assert.ok(!page.url().includes('token='), `token still in the address: ${page.url()}`);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('murvelbox.token')), dash.server.token);
    await page.reload();
    await page.locator('.stat').first().waitFor();
    assert.equal(await page.locator('#token-dialog').isVisible(), false);
    await shoot(page, 'overview-desktop');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('asks for the token when it is missing, and again when it is refused', async () => {
    const { page, context, errors } = await openPage(dash.browser);
    await page.goto(`${dash.server.baseUrl}/#overview`);
    const dialog = page.locator('#token-dialog');
    await dialog.getByText('Enter the access token').waitFor();
    await shoot(page, 'token-dialog-desktop');
    await dialog.getByLabel('Token').fill('wrong-token');
    await dialog.getByRole('button', { name: 'Connect' }).click();
    await dialog.getByText('refused').waitFor();
    await dialog.getByLabel('Token').fill('still-wrong');
    await dialog.getByRole('button', { name: 'Connect' }).click();
    await dialog.getByText('refused').waitFor();
    await dialog.getByLabel('Token').fill(dash.server.token);
    await dialog.getByRole('button', { name: 'Connect' }).click();
    await page.locator('.stat').first().waitFor();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => sessionStorage.getItem('murvelbox.token')), dash.server.token);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"keep me signed in" keeps the token on this device; the default keeps it for the tab only', async () => {
    for (const keep of [false, true]) {
      const { page, context, errors } = await openPage(dash.browser);
      await page.goto(`${dash.server.baseUrl}/#overview`);
      const dialog = page.locator('#token-dialog');
      await dialog.getByLabel('Token').fill(dash.server.token);
      if (keep) await dialog.getByLabel('Keep me signed in on this device').check();
      await dialog.getByRole('button', { name: 'Connect' }).click();
      await page.locator('.stat').first().waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('murvelbox.token')), keep ? dash.server.token : null);
      // A new tab of the same browser profile.
      const tab = await context.newPage();
      await tab.goto(`${dash.server.baseUrl}/#overview`);
      if (keep) await tab.locator('.stat').first().waitFor();
      else await tab.locator('#token-dialog').getByText('Enter the access token').waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});
