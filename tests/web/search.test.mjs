// The search box in the header, against the server's real index: hits as the user types,
// grouped and marked, opened from the keyboard; stale replies, refused text and no server.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { DESKTOP, shoot } from './support/browser.mjs';
import { countReplyReads, until, useDashboard, overviewShown } from './support/dashboard.mjs';
import { toneWav } from './support/media.mjs';

const dash = useDashboard();

// A draft with `body` below the template's text; returns its file name.
async function draftWith(title, body) {
  const { filename } = (await dash.server.api('/api/drafts/new', { method: 'POST', body: { title, tags: '' } })).json;
  const draft = (await dash.server.api(`/api/drafts/${encodeURIComponent(filename)}`)).json;
  const saved = await dash.server.api('/api/drafts/save', { method: 'POST', body: { filename, content: `${draft.content}\n${body}\n`, base_hash: draft.content_hash } });
  assert.equal(saved.status, 200, saved.text);
  return filename;
}

// Waits until the server's index finds `text` (it follows the files on its own schedule).
async function indexed(text, kind = null) {
  await until(async () => {
    const reply = await dash.server.api(`/api/search?q=${encodeURIComponent(text)}${kind ? `&kind=${kind}` : ''}`);
    return reply.status === 200 && reply.json.results.length > 0;
  });
}

const panel = (page) => page.locator('#search-panel');
const hits = (page) => page.locator('#search-results [role="option"]');
const searchBox = (page) => page.getByRole('combobox', { name: 'Search everything' });

// What the panel shows: each group's heading with its hits' titles.
function groupsShown(page) {
  return page.locator('#search-results [role="group"]').evaluateAll((groups) => groups.map((g) => [
    g.querySelector('.search-group-title').textContent,
    [...g.querySelectorAll('[role="option"] .search-hit-title')].map((t) => t.textContent),
  ]));
}

describe('header search', () => {
  test('shows hits grouped by kind as the user types, marked, and Enter opens the first', async () => {
    await draftWith('Solar kettle', 'It boils water with the sun, kettle on the roof. A <img src=x onerror="window.injected=1"> zither hangs by it.');
    const packaged = await draftWith('Window garden', 'Herbs grow by the kettle in the window.');
    assert.equal((await dash.server.api('/api/drafts/promote', { method: 'POST', body: { filename: packaged } })).status, 200);
    await indexed('kettle', 'package');
    const { page, context, errors } = await dash.open(DESKTOP, '#jobs');
    await page.locator('main h1').waitFor();
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    await page.keyboard.type('KETTLE');
    await hits(page).first().waitFor();
    const groups = await groupsShown(page);
    const headings = groups.map(([heading]) => heading);
    assert.ok(headings.includes('Drafts') && headings.includes('Packages'), `groups shown: ${JSON.stringify(groups)}`);
    assert.equal(new Set(headings).size, headings.length, 'a kind is shown in one group');
    const marks = await panel(page).locator('mark').allTextContents();
    assert.ok(marks.length >= 2);
    for (const mark of marks) assert.equal(mark.toLowerCase(), 'kettle');
    assert.equal(await searchBox(page).getAttribute('aria-expanded'), 'true');
    await shoot(page, 'search-desktop');

    // Markup in a file is shown as the text it is.
    await searchBox(page).fill('zither');
    const hostile = hits(page).filter({ hasText: 'zither' });
    await hostile.waitFor();
    assert.match(await hostile.locator('.search-snippet').textContent(), /<img src=x onerror="window\.injected=1"> zither/);
    assert.equal(await hostile.locator('mark').textContent(), 'zither');
    assert.equal(await panel(page).locator('img, script, [onerror]').count(), 0, 'server text was parsed as HTML');
    assert.equal(await page.evaluate(() => window.injected), undefined);
    await searchBox(page).fill('KETTLE');
    await hits(page).filter({ hasText: 'PKG_' }).waitFor(); // the package is no zither hit

    const first = await hits(page).first().locator('.search-hit-title').textContent();
    await page.keyboard.press('Enter');
    await page.waitForURL(/#draft\/(drafts|packages)\//);
    await page.getByRole('heading', { level: 1, name: first }).waitFor();
    assert.equal(await panel(page).isHidden(), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('works from the keyboard alone: Tab, arrows, Enter and Escape', async () => {
    await draftWith('Tandem trailer', 'A trailer for a tandem.');
    await draftWith('Trailer hitch', 'A hitch for any trailer.');
    await indexed('trailer');
    const { page, context, errors } = await dash.open();
    await overviewShown(page);
    await page.keyboard.press('Tab'); // the skip link
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    await page.keyboard.type('trailer');
    await until(async () => (await hits(page).count()) >= 2);
    const box = searchBox(page);
    const ids = await hits(page).evaluateAll((nodes) => nodes.map((n) => n.id));
    const activeId = () => box.getAttribute('aria-activedescendant');
    await page.keyboard.press('ArrowDown');
    assert.equal(await activeId(), ids[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await activeId(), ids[1]);
    assert.equal(await page.locator(`#${ids[1]}`).getAttribute('aria-selected'), 'true');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await activeId(), ids[ids.length - 1], 'ArrowUp from the first hit goes round to the last');

    await page.keyboard.press('Escape');
    assert.equal(await panel(page).isHidden(), true);
    assert.equal(await box.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    await page.keyboard.press('ArrowDown'); // opens the hits again
    await page.keyboard.press('ArrowDown');
    const second = await page.locator(`#${ids[1]} .search-hit-title`).textContent();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: second }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'view', 'the opened view has the focus');

    await page.keyboard.press('/'); // back in the box, its hits shown again
    assert.equal(await box.inputValue(), 'trailer');
    await panel(page).waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await panel(page).isHidden(), true);
    await page.keyboard.press('Escape'); // nothing open: clears the text
    assert.equal(await box.inputValue(), '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"/" typed into a field stays in the field', async () => {
    const { page, context, errors } = await dash.open(DESKTOP, '#capture');
    const title = page.getByLabel('Title');
    await title.click();
    await page.keyboard.type('either/or');
    assert.equal(await title.inputValue(), 'either/or');
    assert.equal(await searchBox(page).inputValue(), '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a slower reply to older text never replaces the newer one', async () => {
    await draftWith('Rain barrel', 'Collects rain from the gutter.');
    await draftWith('Compost sifter', 'Sifts compost for the beds.');
    await indexed('gutter');
    await indexed('compost');
    // Service workers off, so the route sees the page's own requests.
    const { page, context, errors } = await dash.open(DESKTOP, '', null, { serviceWorkers: 'block' });
    await overviewShown(page);
    await countReplyReads(page, '/api/search');
    const held = [];
    const firstText = (url) => url.pathname === '/api/search' && url.searchParams.get('q') === 'gutter';
    await page.route(firstText, (route) => held.push(route));
    const box = searchBox(page);
    await box.fill('gutter');
    await until(() => held.length === 1);
    await box.fill('compost');
    await hits(page).filter({ hasText: 'Compost sifter' }).waitFor();
    await held[0].continue();
    await page.waitForFunction(() => window.repliesRead['/api/search'] === 2);
    assert.deepEqual(await groupsShown(page), [['Drafts', ['Compost sifter']]]);

    // Enter before the pause is over opens the first hit of the text typed, once it is in.
    await page.unroute(firstText);
    await box.fill('gutter');
    await box.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Rain barrel' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a search that meets an index still being built says so and asks again by itself', async () => {
    await draftWith('Hay loft', 'Bales stacked under the roof.');
    await indexed('bales');
    const { page, context, errors } = await dash.open(DESKTOP, '', { searchIndexingRetryMs: 50 }, { serviceWorkers: 'block' });
    await overviewShown(page);
    let refused = 0;
    const building = (url) => url.pathname === '/api/search';
    await page.route(building, async (route) => {
      if (refused++ > 0) return route.continue();
      await route.fulfill({
        status: 503,
        headers: { 'Retry-After': '2' },
        contentType: 'application/json',
        body: JSON.stringify({ error: 'The search index is being built', indexing: true }),
      });
    });
    await searchBox(page).fill('bales');
    await page.getByText('Still indexing the library').waitFor();
    await hits(page).filter({ hasText: 'Hay loft' }).waitFor();
    assert.equal(refused, 2);
    assert.deepEqual(errors.filter((e) => !/503/.test(e)), []);
    await context.close();
  });

  test('a transcript hit plays the recording from the second the words were spoken', async () => {
    const filename = await draftWith('Spoken note', 'Written words only.');
    const idea = filename.replace(/\.md$/, '');
    // What a transcription leaves: the recording, its text and the timing of its segments. The
    // second idea's draft is gone, its recording is not.
    const leave = async (folder, words) => {
      const media = path.join(dash.server.appDir, 'MEDIA', folder);
      await mkdir(path.join(media, 'audio'), { recursive: true });
      await mkdir(path.join(media, 'transcripts'), { recursive: true });
      await writeFile(path.join(media, 'audio', 'talk.wav'), toneWav(8));
      const segments = [{ start: 0, end: 2.5, text: 'Welcome to the recording.' }, { start: 4.5, end: 6, text: `Here the ${words} plays softly.` }, { start: 6, end: 8, text: 'The end.' }];
      await writeFile(path.join(media, 'transcripts', 'talk.segments.json'), JSON.stringify(segments));
      await writeFile(path.join(media, 'transcripts', 'talk.txt'), segments.map((x) => x.text).join(' '));
    };
    await leave(idea, 'harmonica');
    await leave('LOST_IDEA', 'accordion');
    await indexed('harmonica', 'transcript');
    await indexed('accordion', 'transcript');

    const { page, context, errors } = await dash.open();
    await overviewShown(page);
    await searchBox(page).fill('harmonica');
    const hit = hits(page).filter({ hasText: 'talk.wav' });
    await hit.waitFor();
    assert.deepEqual(await groupsShown(page), [['Transcripts', ['Spoken note']]]);
    assert.equal(await hit.locator('.search-hit-where').textContent(), `0:04 \u00b7 ${idea}/audio/talk.wav`);
    await hit.click();
    await page.waitForURL(new RegExp(`#draft/drafts/${idea}\\.md/play/`));
    const player = page.locator('.media-panel audio');
    await page.waitForFunction(() => document.querySelector('.media-panel audio')?.currentTime >= 4.5);
    assert.ok(await player.evaluate((audio) => audio.currentTime < 7.5), 'the player did not start at the spoken second');
    await shoot(page, 'search-transcript-played');

    // A recording whose draft is gone plays in the panel itself.
    await searchBox(page).fill('accordion');
    const lost = hits(page).filter({ hasText: 'its draft is gone' });
    await lost.click();
    await page.waitForFunction(() => document.querySelector('#search-panel .search-player audio')?.currentTime >= 4.5);
    assert.equal(await page.locator('#search-panel .search-player audio').getAttribute('aria-label'), 'Play LOST_IDEA/audio/talk.wav from 0:04');
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'AUDIO');
    await page.keyboard.press('Escape'); // closes the panel, and the recording stops with it
    assert.equal(await panel(page).isHidden(), true);
    assert.equal(await page.locator('#search-panel audio').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"Show more" pages through the hits past the best 20', async () => {
    const writes = [];
    for (let i = 0; i < 30; i++) {
      const n = String(i).padStart(2, '0');
      writes.push(writeFile(path.join(dash.server.appDir, 'DRAFTS', `MARIMBA_${n}.md`), `# Marimba ${n}\n**Status:** Draft\n\nA marimba made of bottles.\n`));
    }
    await Promise.all(writes);
    await until(async () => (await dash.server.api('/api/search?q=marimba')).json?.total === 30);
    const { page, context, errors } = await dash.open(DESKTOP, '#jobs');
    await page.locator('main h1').waitFor();
    await searchBox(page).fill('marimba');
    await panel(page).getByText('The best 20 of 30 hits.').waitFor();
    await panel(page).getByRole('button', { name: 'Show more' }).click();
    await panel(page).getByText('30 hits.', { exact: true }).waitFor();
    assert.equal(await hits(page).count(), 30);
    assert.equal(await panel(page).getByRole('button', { name: 'Show more' }).isVisible(), false);
    assert.equal(new Set(await panel(page).locator('.search-hit-title').allTextContents()).size, 30);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('fits a 390 px screen with text at 200%, in every variant', async () => {
    await draftWith('Pocket lantern', 'A lantern for the pocket: Pneumonoultramicroscopicsilicovolcanoconiosislantern lantern.');
    await indexed('lantern');
    const { page, context, errors } = await dash.open({ width: 390, height: 800 });
    await overviewShown(page);
    await page.evaluate(() => { document.documentElement.style.fontSize = '200%'; });
    for (const variant of ['dark', 'light', 'highContrast']) {
      await page.locator('details.menu > summary').click();
      await page.getByLabel('Variant').selectOption(variant);
      await page.keyboard.press('Escape');
      // On a phone the search box opens from its button in the header.
      if (!(await searchBox(page).isVisible())) await page.getByRole('button', { name: 'Search', exact: true }).click();
      await searchBox(page).fill('lantern');
      await hits(page).first().waitFor();
      await searchBox(page).press('ArrowDown');
      const sizes = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
      assert.ok(sizes.scroll <= sizes.client, `the page scrolls sideways by ${sizes.scroll - sizes.client}px`);
      const box = await panel(page).boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 390, `the panel reaches from ${box.x} to ${box.x + box.width}`);
      await shoot(page, `search-text200-phone-${variant}`);
      await searchBox(page).fill('');
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('text the query syntax cannot take shows the server\u2019s message; offline says search needs the server', async () => {
    const { page, context, errors } = await dash.open();
    await overviewShown(page);
    const refused = await dash.server.api(`/api/search?q=${encodeURIComponent('kettle **')}`);
    assert.equal(refused.status, 400, refused.text);
    const box = searchBox(page);
    await box.fill('kettle **');
    await panel(page).getByText(refused.json.error, { exact: true }).waitFor();
    assert.equal(await hits(page).count(), 0);

    await box.fill('');
    assert.equal(await panel(page).isHidden(), true);
    await context.setOffline(true);
    await box.fill('anything');
    await panel(page).getByText('Search needs the server, which cannot be reached right now.').waitFor();
    await context.setOffline(false);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
