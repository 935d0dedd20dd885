// Drafts, packages and the clarification inbox, driven through the dashboard.
import assert from 'node:assert/strict';
import { utimes } from 'node:fs/promises';
import { describe, test } from 'node:test';
import { DESKTOP, shoot } from './support/browser.mjs';
import { draftPath, useDashboard } from './support/dashboard.mjs';

const dash = useDashboard();

describe('drafts', () => {
  test('creates a draft, scores it, edits it and promotes it', async () => {
    const { page, context, errors } = await dash.open();
    const filename = await dash.createDraft(page, { title: 'Solar <b>kettle</b>', tags: 'energy, kitchen', pitch: 'Boils water with sunlight.' });
    assert.equal(filename, 'SOLAR_BKETTLEB.md');
    // The title is shown as text, never as markup.
    const heading = page.locator('.draft-head h1');
    assert.equal(await heading.textContent(), 'Solar <b>kettle</b>');
    assert.equal(await heading.locator('b').count(), 0);

    await page.getByLabel('Ease to Create').fill('7');
    await page.getByLabel('Utility').fill('8.5');
    await page.getByRole('button', { name: 'Save scores' }).click();
    await page.locator('.toast', { hasText: 'Scores saved' }).waitFor();
    let draft = (await dash.server.api('/api/drafts')).json.find((d) => d.filename === filename);
    assert.equal(draft.is_scored, true);
    assert.match(draft.content, /^\*   \*\*Ease to Create:\*\* 7$/m);
    assert.match(draft.content, /^\*   \*\*Utility:\*\* 8\.5$/m);
    assert.match(draft.content, /^\*   \*\*Profitability:\*\* \[0-10\]$/m, 'an empty score must leave its line alone');
    assert.match(draft.content, /Boils water with sunlight\./);
    assert.deepEqual(draft.tags, ['energy', 'kitchen']);
    await shoot(page, 'draft-detail-desktop');

    const editor = page.getByLabel('Markdown');
    await editor.fill(`${await editor.inputValue()}\n## Notes\n\nA copper coil <script>alert(1)</script>\n`);
    // Scoring now would write the file under the unsaved edit: the page refuses until it is saved.
    await page.getByRole('button', { name: 'Save scores' }).click();
    await page.locator('.toast', { hasText: 'unsaved changes' }).waitFor();
    await page.getByRole('button', { name: 'Save Markdown' }).click();
    await page.locator('.toast', { hasText: 'Draft saved' }).waitFor();
    draft = (await dash.server.api('/api/drafts')).json.find((d) => d.filename === filename);
    assert.match(draft.content, /A copper coil <script>alert\(1\)<\/script>/);

    await page.getByRole('button', { name: 'Promote' }).click();
    await page.waitForURL(/#draft\/packages\/PKG_SOLAR_BKETTLEB\.md$/);
    await page.locator('.markdown-preview', { hasText: 'Status: Approved' }).waitFor();
    const packages = (await dash.server.api('/api/packages')).json;
    assert.ok(packages.some((p) => p.filename === `PKG_${filename}` && p.status === 'Approved'));

    // The list finds the draft by search and by status.
    await page.goto(`${dash.server.baseUrl}/#drafts`);
    await page.locator('main').getByLabel('Search').fill('copper coil');
    await page.locator('.draft-row', { hasText: filename }).waitFor();
    await page.locator('main').getByLabel('Search').fill('no such words');
    await page.getByText('Nothing matches.').waitFor();
    await page.locator('main').getByLabel('Search').fill('');
    await page.getByLabel('Status').selectOption('Approved');
    await page.locator('.draft-row', { hasText: filename }).waitFor();
    await shoot(page, 'drafts-desktop');

    // Import: new names are written, a name that is taken is skipped and left as it was.
    await page.getByLabel('Markdown files').setInputFiles([
      { name: 'IMPORTED_ONE.md', mimeType: 'text/markdown', buffer: Buffer.from('# Imported one\n**Status:** Review\n') },
      { name: filename, mimeType: 'text/markdown', buffer: Buffer.from('# Overwrite attempt\n') },
    ]);
    await page.getByRole('button', { name: 'Import' }).click();
    await page.locator('.toast', { hasText: 'Imported 1 draft(s), 1 skipped' }).waitFor();
    await page.getByLabel('Status').selectOption('Review');
    await page.locator('.draft-row', { hasText: 'IMPORTED_ONE.md' }).waitFor();
    draft = (await dash.server.api('/api/drafts')).json.find((d) => d.filename === filename);
    assert.match(draft.content, /A copper coil/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('clarifies a fragment and turns another into a draft', async () => {
    const { page, context, errors } = await dash.open(DESKTOP, '#clarify');
    for (const text of ['a lamp that tracks the sun', 'bike bell with reverb']) {
      await page.getByLabel('Fragment').fill(text);
      await page.getByRole('button', { name: 'Add fragment' }).click();
      await page.locator('.clarify-item', { hasText: text }).waitFor();
    }
    await shoot(page, 'clarify-desktop');
    const lamp = page.locator('.clarify-item', { hasText: 'a lamp that tracks the sun' });
    await lamp.getByText('Turn into a draft').click();
    await lamp.getByLabel('Title').fill('Sun lamp');
    await lamp.getByRole('button', { name: 'Create draft' }).click();
    await lamp.waitFor({ state: 'detached' });
    const bell = page.locator('.clarify-item', { hasText: 'bike bell with reverb' });
    await bell.getByText('Clarify', { exact: true }).click();
    await bell.getByLabel('Clarified text').fill('A bicycle bell with a spring reverb');
    await bell.getByRole('button', { name: 'Save clarification' }).click();
    await page.getByText('Nothing waits for clarification.').waitFor();
    assert.deepEqual((await dash.server.api('/api/clarification')).json, []);
    const draft = (await dash.server.api('/api/drafts')).json.find((d) => d.filename === 'SUN_LAMP.md');
    assert.equal(draft?.has_original_fragment, true);
    assert.match((await dash.server.api('/api/clarified')).json.content, /## A bicycle bell with a spring reverb/);
    assert.deepEqual(errors, []);
    await context.close();
  });
  // Nothing is lost by Trash or Archive: each view lists the draft and Restore brings it back as it
  // was; a live draft that took the name meanwhile is never replaced.
  test('restores from the trash and the archive, never over a live draft', async () => {
    const { page, context, errors } = await dash.open();
    page.on('dialog', (dialog) => dialog.accept());
    for (const [action, folder] of [['Trash', 'trash'], ['Archive', 'archive']]) {
      const { filename } = (await dash.server.api('/api/drafts/new', { method: 'POST', body: { title: `Kept through ${folder}`, tags: 'keep' } })).json;
      const before = (await dash.server.api(`/api/drafts/${filename}`)).json.content;
      await page.goto(`${dash.server.baseUrl}/#draft/drafts/${filename}`);
      await page.getByRole('button', { name: action }).click();
      await page.waitForURL(/#drafts$/);
      await page.getByRole('navigation', { name: 'Library folders' }).getByRole('link', { name: action }).click();
      await page.waitForURL(new RegExp(`#drafts/${folder}$`));
      const row = page.locator('.removed-row', { hasText: filename });
      await row.waitFor();
      assert.equal(await page.title(), `${action} \u2013 Murvelbox`);
      await shoot(page, `${folder}-desktop`);
      await row.getByRole('button', { name: /^Restore/ }).click();
      await page.locator('.toast', { hasText: `${filename} is back in the drafts` }).waitFor();
      await row.waitFor({ state: 'detached' });
      assert.equal((await dash.server.api(`/api/drafts/${filename}`)).json?.content, before);
      assert.deepEqual((await dash.server.api(`/api/${folder}`)).json.map((d) => d.filename).filter((f) => f === filename), []);
    }

    await dash.server.api('/api/drafts/save', { method: 'POST', body: { filename: 'TAKEN.md', content: '# Taken\nthe trashed text\n' } });
    await dash.server.api('/api/drafts/delete', { method: 'POST', body: { filename: 'TAKEN.md' } });
    await dash.server.api('/api/drafts/save', { method: 'POST', body: { filename: 'TAKEN.md', content: '# Taken\nthe live text\n' } });
    await page.goto(`${dash.server.baseUrl}/#drafts/trash`);
    const taken = page.locator('.removed-row', { hasText: 'TAKEN.md' });
    await taken.getByRole('button', { name: /^Restore/ }).click();
    await page.locator('.toast', { hasText: 'A draft named TAKEN.md already exists' }).waitFor();
    assert.equal(await taken.count(), 1, 'the refused draft stays listed');
    assert.match((await dash.server.api('/api/drafts/TAKEN.md')).json.content, /the live text/);
    assert.ok((await dash.server.api('/api/trash')).json.some((d) => d.filename === 'TAKEN.md' && /the trashed text/.test(d.content)));
    assert.deepEqual(errors, []);
    await context.close();
  });

  // Drafts of one day, edited at different times: the listing's modification times order them.
  test('newest first means the most recently changed file first', async () => {
    const hour = 3600 * 1000;
    const names = [];
    for (const title of ['Edited second', 'Edited last', 'Edited first']) {
      names.push((await dash.server.api('/api/drafts/new', { method: 'POST', body: { title, tags: '' } })).json.filename);
    }
    const [second, last, first] = names;
    for (const [name, later] of [[first, 1], [second, 2], [last, 3]]) {
      const when = new Date(Date.now() + later * hour);
      await utimes(draftPath(dash.server, name), when, when);
    }
    const listed = (await dash.server.api('/api/drafts')).json.find((d) => d.filename === last);
    assert.match(listed.modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const { page, context, errors } = await dash.open(DESKTOP, '#overview');
    const recent = page.locator('section', { has: page.getByRole('heading', { name: 'Recent drafts' }) }).getByRole('link');
    await recent.first().waitFor();
    assert.deepEqual((await recent.allInnerTexts()).slice(0, 3), ['Edited last', 'Edited second', 'Edited first']);
    await page.evaluate(() => { location.hash = '#drafts'; });
    await page.locator('.draft-row').first().waitFor();
    const rows = await page.locator('.draft-row .row-title').allInnerTexts();
    assert.deepEqual(rows.slice(0, 3), ['Edited last', 'Edited second', 'Edited first']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
