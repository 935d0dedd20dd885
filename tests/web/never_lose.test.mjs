// The ways text could still be lost: a save or a capture waiting for a server that came back, a
// capture whose reply was lost, form text when the view changes or the list redraws, and two tabs'
// unsaved text after a crash. Each test runs its own server, since some stop and restart it.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { DESKTOP, installed, launchBrowser, openPage, shoot } from './support/browser.mjs';
import { draftPath, until } from './support/dashboard.mjs';
import { startServer } from './support/server.mjs';

// Quick probes, retries and heartbeats; no autosave unless a test wants it.
const FAST = { autosaveMs: 3600000, outboxRetryMs: 300, probeFirstMs: 100, probeLongestMs: 300, heartbeatMs: 150 };

async function withServer(work) {
  const box = { server: await startServer() };
  const browser = await launchBrowser();
  try {
    await work(box, browser);
  } finally {
    await browser.close();
    await box.server.stop();
  }
}

async function openAt(browser, server, hash, { viewport = DESKTOP, timing = FAST, context: shared = null, contextOptions = {} } = {}) {
  let opened;
  if (shared) {
    const page = await shared.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    opened = { context: shared, page, errors };
  } else {
    opened = await openPage(browser, viewport, contextOptions);
    await opened.context.addInitScript((t) => { window.murvelTiming = t; }, timing);
  }
  await opened.page.goto(`${server.baseUrl}/?token=${encodeURIComponent(server.token)}${hash}`);
  return opened;
}

const newDraft = async (server, title) => (await server.api('/api/drafts/new', { method: 'POST', body: { title, tags: '' } })).json.filename;
const onDisk = (server, filename) => readFile(draftPath(server, filename), 'utf8');
const editor = (page) => page.getByLabel('Markdown', { exact: true });

async function typeAtEnd(page, text) {
  await editor(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

test('an edit made while the server is away is saved when it comes back, with no more typing', async () => {
  await withServer(async (box, browser) => {
    const filename = await newDraft(box.server, 'Away edit');
    const { page, errors } = await openAt(browser, box.server, `#draft/drafts/${filename}`);
    page.on('dialog', (dialog) => dialog.accept());
    await editor(page).waitFor();
    await installed(page);
    await box.server.stop({ keepFiles: true });
    await typeAtEnd(page, '\nWritten on the train.');
    await page.keyboard.press('Control+s');
    await page.locator('.save-state', { hasText: 'saved when the server answers' }).waitFor();
    await page.locator('#connection[data-state="offline"]', { hasText: 'Offline' }).waitFor();
    await shoot(page, 'draft-offline-edit-desktop');

    box.server = await startServer(box.server);
    await page.locator('.save-state', { hasText: 'All changes saved' }).waitFor();
    await page.locator('#connection[data-state="online"]', { hasText: 'Connected' }).waitFor();
    assert.match(await onDisk(box.server, filename), /Written on the train\.$/);
    assert.deepEqual(errors, []);
  });
});

test('a draft left with unsaved text while the server is away is listed, and saved when it returns', async () => {
  await withServer(async (box, browser) => {
    const filename = await newDraft(box.server, 'Left behind');
    const { page, errors } = await openAt(browser, box.server, `#draft/drafts/${filename}`);
    page.on('dialog', (dialog) => dialog.accept());
    await editor(page).waitFor();
    await installed(page);
    await box.server.stop({ keepFiles: true });
    await typeAtEnd(page, '\nA line nobody saved yet.');
    await page.keyboard.press('Control+s');
    await page.locator('.save-state', { hasText: 'Not saved' }).waitFor();
    for (const [hash, name] of [['#overview', 'Overview'], ['#drafts', 'Drafts']]) {
      await page.locator('.nav').getByRole('link', { name }).click();
      await page.waitForURL(new RegExp(`${hash}$`));
      const panel = page.locator('section', { has: page.getByRole('heading', { name: 'Not yet saved' }) });
      await panel.getByRole('link', { name: filename }).waitFor();
      await panel.getByText('saved as soon as the server answers').waitFor();
      if (name === 'Overview') await shoot(page, 'overview-not-yet-saved-desktop');
    }
    box.server = await startServer(box.server);
    await page.locator('.toast', { hasText: `Saved ${filename}` }).waitFor();
    await page.getByRole('heading', { name: 'Not yet saved' }).waitFor({ state: 'hidden' });
    assert.match(await onDisk(box.server, filename), /A line nobody saved yet\.$/);
    assert.deepEqual(errors, []);
  });
});

test('a capture whose reply was lost makes one draft, on both creating routes', async () => {
  await withServer(async ({ server }, browser) => {
    for (const [route, pitch] of [['/api/drafts/new', ''], ['/api/clarification/to-draft', 'Told twice, made once.']]) {
      const title = `Lost reply ${pitch ? 'with' : 'without'} pitch`;
      // Service workers off, so the route sees the page's own requests.
      const { page, context, errors } = await openAt(browser, server, '#capture', { contextOptions: { serviceWorkers: 'block' } });
      const keys = [];
      await page.route((url) => url.pathname === route, async (request) => {
        keys.push(request.request().headers()['idempotency-key']);
        if (keys.length > 1) return request.continue();
        // The server takes the first one; its reply never arrives.
        await request.fetch();
        await request.abort('connectionreset');
      });
      await page.getByLabel('Title').fill(title);
      await page.getByLabel('Pitch').fill(pitch);
      await page.getByRole('button', { name: 'Create draft' }).click();
      await page.locator('.toast', { hasText: 'Sent: Draft created' }).waitFor();
      const prefix = title.toUpperCase().replaceAll(' ', '_');
      const made = (await readdir(path.join(server.appDir, 'DRAFTS'))).filter((f) => f.startsWith(prefix));
      assert.deepEqual(made, [`${prefix}.md`], `${route}: one draft`);
      assert.equal(keys.length, 2);
      assert.ok(keys[0] && keys[0] === keys[1], `${route}: the second try carries the first one's request id`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});

test('Capture and Clarify keep typed text across views and a redraw of the list', async () => {
  await withServer(async ({ server }, browser) => {
    for (const text of ['a lamp that tracks the sun', 'bike bell with reverb']) {
      await server.api('/api/clarification/add', { method: 'POST', body: { text } });
    }
    const { page, errors } = await openAt(browser, server, '#capture');
    const asked = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      dialog.accept();
    });
    await page.getByLabel('Title').fill('Half an idea');
    await page.getByLabel('Pitch').fill('It starts with a kettle');
    await page.locator('.nav').getByRole('link', { name: 'Clarify' }).click();
    await page.waitForURL(/#clarify$/);
    assert.match(asked[0] ?? '', /Capture form holds text/);

    const lamp = page.locator('.clarify-item', { hasText: 'a lamp that tracks the sun' });
    await lamp.getByText('Turn into a draft').click();
    await lamp.getByLabel('Title').fill('Sun lamp');
    await page.getByLabel('Fragment').fill('a third thought');
    // Another item's action redraws the list; the lamp's open form keeps its text.
    const bell = page.locator('.clarify-item', { hasText: 'bike bell with reverb' });
    await bell.getByText('Clarify', { exact: true }).click();
    await bell.getByLabel('Clarified text').fill('A bicycle bell with a spring reverb');
    await bell.getByRole('button', { name: 'Save clarification' }).click();
    await bell.waitFor({ state: 'detached' });
    assert.equal(await lamp.getByLabel('Title').inputValue(), 'Sun lamp');
    assert.equal(await lamp.locator('details', { hasText: 'Turn into a draft' }).evaluate((d) => d.open), true);

    await page.locator('.nav').getByRole('link', { name: 'Capture' }).click();
    await page.waitForURL(/#capture$/);
    assert.equal(await page.getByLabel('Title').inputValue(), 'Half an idea');
    assert.equal(await page.getByLabel('Pitch').inputValue(), 'It starts with a kettle');
    await page.reload();
    assert.equal(await page.getByLabel('Title').inputValue(), 'Half an idea', 'a reload brings it back too');
    await page.locator('.nav').getByRole('link', { name: 'Clarify' }).click();
    await lamp.getByLabel('Title').waitFor();
    assert.equal(await lamp.getByLabel('Title').inputValue(), 'Sun lamp');
    assert.equal(await page.getByLabel('Fragment').inputValue(), 'a third thought');
    await shoot(page, 'clarify-kept-text-desktop');
    // Sent, the text goes from the store: the form is empty next time.
    await lamp.getByRole('button', { name: 'Create draft' }).click();
    await lamp.waitFor({ state: 'detached' });
    assert.equal((await server.api('/api/drafts/SUN_LAMP.md')).status, 200);
    assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.includes('clarify.item') && k.includes('lamp')).length), 0);
    assert.deepEqual(errors, []);
  });
});

test('two tabs\u2019 unsaved text both survive a crash, and a live tab\u2019s typing is never offered', async () => {
  await withServer(async ({ server }, browser) => {
    const filename = await newDraft(server, 'Two crashed tabs');
    const original = await onDisk(server, filename);
    const first = await openAt(browser, server, `#draft/drafts/${filename}`);
    const second = await openAt(browser, server, `#draft/drafts/${filename}`, { context: first.context });
    await editor(first.page).waitFor();
    await editor(second.page).waitFor();
    await typeAtEnd(first.page, '\nFrom the first tab.');
    await typeAtEnd(second.page, '\nFrom the second tab.');
    // A third tab while both are open: their live typing is theirs, nothing is offered.
    const third = await openAt(browser, server, `#draft/drafts/${filename}`, { context: first.context });
    await editor(third.page).waitFor();
    await third.page.waitForTimeout(4 * FAST.heartbeatMs); // several heartbeats of the others
    assert.equal(await third.page.getByRole('button', { name: /^Restore/ }).count(), 0);
    await third.page.close();

    for (const tab of [first, second]) {
      const cdp = await first.context.newCDPSession(tab.page);
      const crashed = tab.page.waitForEvent('crash');
      cdp.send('Page.crash').catch(() => {}); // answered by no one: the page is gone
      await crashed;
    }
    const after = await openAt(browser, server, `#draft/drafts/${filename}`, { context: first.context });
    const restores = after.page.getByRole('button', { name: /^Restore unsaved changes/ });
    await until(async () => (await restores.count()) === 2);
    await after.page.getByText('Unsaved changes to this draft are kept in this browser: 2 versions.').waitFor();
    await shoot(after.page, 'draft-two-crash-copies-desktop');
    assert.equal(await onDisk(server, filename), original, 'nothing was saved behind the user\u2019s back');

    await restores.first().click();
    await after.page.locator('.save-state', { hasText: 'All changes saved' }).waitFor();
    // The other copy was written against the same old version: it merges against the saved one.
    await restores.first().click();
    const panel = after.page.locator('.conflict-panel');
    await panel.getByText('Changed on both sides: 1 place').waitFor();
    await panel.getByRole('button', { name: 'Save with these choices' }).click();
    await after.page.locator('.toast', { hasText: 'Draft saved' }).waitFor();
    const saved = await onDisk(server, filename);
    assert.ok(saved.includes('From the first tab.') && saved.includes('From the second tab.'), saved);
    assert.deepEqual(after.errors, []);
  });
});
