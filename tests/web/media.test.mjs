// Media of an idea: upload with progress, players with ranges, thumbnails from the jobs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { shoot } from './support/browser.mjs';
import { makeVideo, toneWav } from './support/media.mjs';
import { useDashboard } from './support/dashboard.mjs';

const dash = useDashboard();

describe('media', () => {
  test('uploads a file with progress, plays it with ranges and deletes it', async () => {
    const { page, context, errors } = await dash.open();
    const filename = await dash.createDraft(page, { title: 'Field recording', tags: '', pitch: '' });
    const ranges = [];
    page.on('response', (response) => {
      if (response.url().includes('/media/')) ranges.push(response.status());
    });
    const panel = page.locator('.media-panel');
    await panel.getByText('No media yet.').waitFor();
    await panel.getByLabel('Media file').setInputFiles({ name: 'tone clip.wav', mimeType: 'audio/wav', buffer: toneWav() });
    const uploadRequest = page.waitForRequest((r) => r.url().endsWith('/api/media/upload'));
    await panel.getByRole('button', { name: 'Upload' }).click();
    const request = await uploadRequest;
    assert.match(request.headers()['content-type'], /^multipart\/form-data; boundary=/);
    await panel.getByText(/Uploaded tone clip\.wav \(31\.3 KB\)/).waitFor();

    const audio = panel.locator('audio');
    await audio.waitFor();
    assert.match(await audio.getAttribute('src'), /^\/media\/FIELD_RECORDING\/original\/tone%20clip\.wav\?token=/);
    await page.evaluate(() => document.querySelector('.media-panel audio').play());
    await page.waitForFunction(() => document.querySelector('.media-panel audio').currentTime > 0);
    await page.evaluate(() => { document.querySelector('.media-panel audio').currentTime = 1.5; });
    await page.waitForFunction(() => !document.querySelector('.media-panel audio').seeking);
    assert.ok(ranges.includes(206), `media answered ${ranges.join(', ')}, expected a 206 range reply`);
    const listed = (await dash.server.api(`/api/media/${filename.replace('.md', '')}`)).json.files;
    assert.deepEqual(listed.map((f) => [f.subdir, f.name]), [['original', 'tone clip.wav']]);
    await shoot(page, 'media-desktop');

    page.once('dialog', (dialog) => dialog.accept());
    await panel.getByRole('button', { name: 'Delete original/tone clip.wav' }).click();
    await panel.getByText('No media yet.').waitFor();
    assert.deepEqual((await dash.server.api('/api/media/FIELD_RECORDING')).json.files, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('video', () => {
  test('an uploaded video plays and its thumbnail appears when the jobs are done', async (t) => {
    const video = await makeVideo();
    if (!video) return t.skip('ffmpeg with libvpx is not installed');
    if ((await dash.server.statusOf('/api/events')) !== 200) return t.skip('this server has no job queue');
    const { page, context, errors } = await dash.open();
    await dash.createDraft(page, { title: 'Moving picture', tags: '', pitch: '' });
    const panel = page.locator('.media-panel');
    await panel.getByLabel('Media file').setInputFiles({ name: 'clip.webm', mimeType: 'video/webm', buffer: video });
    await panel.getByRole('button', { name: 'Upload' }).click();
    await panel.getByText(/Uploaded clip\.webm .* jobs #\d+, #\d+ queued/).waitFor();
    await panel.locator('video').waitFor();
    await page.evaluate(() => document.querySelector('.media-panel video').play());
    await page.waitForFunction(() => document.querySelector('.media-panel video').currentTime > 0);
    // The thumbnail job writes an image; the panel reloads by itself when the job is done.
    await panel.locator('img.thumb').waitFor({ timeout: 60000 });
    assert.equal(await panel.locator('video').evaluate((v) => v.currentTime > 0), true, 'the player was reset by the reload');
    // The element appears before its image has arrived; a thumbnail that never loads times out here.
    await page.waitForFunction(() => {
      const img = document.querySelector('.media-panel img.thumb');
      return img && img.complete && img.naturalWidth > 0;
    }, null, { timeout: 30000 });
    await shoot(page, 'media-video-desktop');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
