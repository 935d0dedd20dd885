// Live jobs and the server status screens.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { DESKTOP, shoot } from './support/browser.mjs';
import { useDashboard } from './support/dashboard.mjs';

const dash = useDashboard();

describe('status', () => {
  test('saves the AI provider and model without showing or losing the API key', async () => {
    await dash.server.api('/api/config', { method: 'POST', body: { ai: { provider: 'none', api_key: 'sk-secret-key' } } });
    const { page, context, errors } = await dash.open(DESKTOP, '#status');
    await page.getByLabel('AI provider').selectOption('ollama');
    await page.getByRole('textbox', { name: 'Model', exact: true }).fill('llama3');
    assert.equal(await page.getByLabel('API key').inputValue(), '');
    assert.ok(!(await page.content()).includes('sk-secret-key'), 'the API key is on the page');
    await page.getByRole('button', { name: 'Save configuration' }).click();
    await page.locator('.toast', { hasText: 'Configuration saved' }).waitFor();
    // Read from the file: the server may mask the key in its replies.
    const { ai } = JSON.parse(await readFile(path.join(dash.server.appDir, 'murvelbox_config.json'), 'utf8'));
    assert.deepEqual([ai.provider, ai.model, ai.api_key], ['ollama', 'llama3', 'sk-secret-key']);
    // Tools are listed whatever the server has; speech-to-text may be missing from a build.
    await page.locator('th', { hasText: 'yt-dlp' }).waitFor();
    if ((await dash.server.api('/api/stt/status')).status !== 200) {
      await page.locator('section', { hasText: 'Speech to text' }).getByText('Not available on this server.').waitFor();
    }
    await shoot(page, 'status-desktop');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('jobs', () => {
  test('a queued job appears live and a failed one can be retried', async (t) => {
    const { page, context, errors } = await dash.open(DESKTOP, '#jobs');
    const streamStatus = await dash.server.statusOf('/api/events');
    if (streamStatus !== 200) {
      // Servers without a job queue: the view says so and keeps retrying quietly.
      await page.getByText(/Live updates unavailable/).waitFor();
      t.diagnostic(`/api/events answered ${streamStatus}; live part skipped`);
      assert.deepEqual(errors, []);
      await context.close();
      return;
    }
    await page.getByText('Live updates on').waitFor();
    // Nothing listens on port 9 of loopback, so the download fails fast.
    const queued = await dash.server.api('/api/media/ingest', { method: 'POST', body: { url: 'http://127.0.0.1:9/clip.mp4', idea: 'LIVE_JOB' } });
    const id = queued.json.job_id;
    const row = page.locator(`.job-row[data-job-id="${id}"]`);
    await row.waitFor();
    await page.locator(`.job-row[data-job-id="${id}"][data-status="failed"]`).waitFor({ timeout: 60000 });
    await row.getByText('Details').click();
    await row.locator('.job-details').getByText('http://127.0.0.1:9/clip.mp4').waitFor();
    await shoot(page, 'jobs-desktop');
    await row.getByRole('button', { name: `Retry job ${id}` }).click();
    await page.locator('.job-row', { hasText: 'LIVE_JOB' }).nth(1).waitFor();
    const jobs = (await dash.server.api('/api/jobs')).json;
    assert.ok(jobs.some((j) => j.id > id && j.idea === 'LIVE_JOB'), 'the retry made a new job');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
