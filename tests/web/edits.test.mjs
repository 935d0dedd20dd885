// Nothing the user types is lost: unsaved text survives reloads and navigation, saves never
// overwrite a newer file, and captures reach the draft the user meant.
import assert from 'node:assert/strict';
import { appendFile, readFile, writeFile } from 'node:fs/promises';
import { describe, test } from 'node:test';
import { DESKTOP, PHONE, shoot } from './support/browser.mjs';
import { countReplyReads, draftPath, until, useDashboard } from './support/dashboard.mjs';
import { toneWav } from './support/media.mjs';

const dash = useDashboard();
// Autosave out of the way unless a test wants it.
const NO_AUTOSAVE = { autosaveMs: 3600000 };

async function newDraft(title, tags = '') {
  return (await dash.server.api('/api/drafts/new', { method: 'POST', body: { title, tags } })).json.filename;
}

const onDisk = (filename) => readFile(draftPath(dash.server, filename), 'utf8');

// The copies of a draft's unsaved text this browser keeps.
const keptCopies = (page, filename) => page.evaluate((f) => Object.keys(localStorage)
  .filter((key) => key.startsWith('murvelbox.unsaved.') && JSON.parse(localStorage.getItem(key)).filename === f), filename);

// Opens a draft's editor and types at its end, as a user would (real key presses).
async function typeInEditor(page, text) {
  const editor = page.getByLabel('Markdown', { exact: true });
  await editor.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
  return editor;
}

async function openDraft(filename, timing = NO_AUTOSAVE, viewport = DESKTOP) {
  const opened = await dash.open(viewport, `#draft/drafts/${filename}`, timing);
  await opened.page.getByLabel('Markdown', { exact: true }).waitFor();
  return opened;
}

describe('unsaved text', () => {
  test('survives a reload and comes back with "restore unsaved changes"', async () => {
    const filename = await newDraft('Reload survivor');
    const original = await onDisk(filename);
    const { page, context, errors } = await openDraft(filename);
    const prompts = [];
    page.on('dialog', (dialog) => {
      prompts.push(dialog.type());
      dialog.accept();
    });
    await typeInEditor(page, '\nA thought typed before the reload.');
    await page.reload();
    assert.deepEqual(prompts, ['beforeunload'], 'leaving with unsaved text asks first');
    assert.equal(await onDisk(filename), original, 'nothing was saved behind the user\u2019s back');
    const editor = page.getByLabel('Markdown', { exact: true });
    await page.getByText('Unsaved changes to this draft are kept in this browser').waitFor();
    assert.equal(await editor.evaluate((node) => node.readOnly), true, 'typing before the choice would overwrite the kept text');
    await shoot(page, 'draft-restore-desktop');
    await page.getByRole('button', { name: 'Restore unsaved changes' }).click();
    assert.match(await editor.inputValue(), /A thought typed before the reload\.$/);
    await page.getByRole('status').filter({ hasText: 'All changes saved' }).waitFor();
    assert.match(await onDisk(filename), /A thought typed before the reload\.$/);
    assert.deepEqual(await keptCopies(page, filename), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('in-app navigation asks first, and discarding drops the kept text', async () => {
    const filename = await newDraft('Wandering editor');
    const original = await onDisk(filename);
    const { page, context, errors } = await openDraft(filename);
    assert.equal(await page.title(), 'Wandering editor \u2013 Murvelbox');
    await typeInEditor(page, '\nHalf a sentence');
    const answers = [false, true];
    const asked = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      if (answers.shift()) dialog.accept();
      else dialog.dismiss();
    });
    await page.locator('.nav').getByRole('link', { name: 'Overview' }).click();
    await until(() => asked.length === 1);
    assert.match(page.url(), /#draft\/drafts\//, 'staying keeps the draft\u2019s address');
    assert.match(await page.getByLabel('Markdown', { exact: true }).inputValue(), /Half a sentence$/);
    await page.locator('.nav').getByRole('link', { name: 'Overview' }).click();
    await page.waitForURL(/#overview$/);
    assert.equal(asked.length, 2);
    assert.match(asked[0], /unsaved changes/);

    await page.goBack();
    await page.getByText('Unsaved changes to this draft are kept in this browser').waitFor();
    await page.getByRole('button', { name: 'Discard them' }).click();
    assert.equal(await page.getByLabel('Markdown', { exact: true }).inputValue(), original);
    assert.deepEqual(await keptCopies(page, filename), []);
    assert.equal(await onDisk(filename), original);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Ctrl+S saves, and a pause in typing saves by itself', async () => {
    const filename = await newDraft('Quick saver');
    const { page, context, errors } = await openDraft(filename, { autosaveMs: 300 });
    await typeInEditor(page, '\nSaved by the keyboard.');
    await page.keyboard.press('Control+s');
    await page.locator('.toast', { hasText: 'Draft saved' }).waitFor();
    assert.match(await onDisk(filename), /Saved by the keyboard\.$/);
    await page.keyboard.type('\nSaved after a pause.');
    await page.waitForFunction(() => document.querySelector('.save-state')?.textContent === 'All changes saved');
    assert.match(await onDisk(filename), /Saved by the keyboard\.\nSaved after a pause\.$/);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('preview', () => {
  test('renders the Markdown and leaves no script, handler or javascript: link in the page', async () => {
    const filename = await newDraft('Rendered idea');
    const hostile = '\n**bold words**\n\n<img src="x" onerror="window.hit = 1">\n<script>window.hit = 2</script>\n[click](javascript:window.hit=3)\n';
    await appendFile(draftPath(dash.server, filename), hostile);
    const { page, context, errors } = await openDraft(filename);
    await page.getByRole('button', { name: 'Preview' }).click();
    const preview = page.getByRole('region', { name: 'Rendered preview' });
    await preview.locator('strong', { hasText: 'bold words' }).waitFor();
    assert.equal(await preview.locator('script, [onerror]').count(), 0);
    assert.equal(await preview.locator('a[href^="javascript"]').count(), 0);
    await typeInEditor(page, '\n## Typed heading');
    await preview.locator('h2', { hasText: 'Typed heading' }).waitFor();
    assert.equal(await page.evaluate(() => window.hit), undefined);
    await shoot(page, 'draft-preview-desktop');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('a file changed while it was being edited', () => {
  const TRANSCRIPT = '\n\n## Transcript\n\nwords spoken into the phone\n';

  // A job appends its section under the open editor: whatever the user typed, one save keeps both.
  for (const [where, edit] of [
    ['typing at the end', async (page) => typeInEditor(page, '\nMy own paragraph.')],
    ['editing the pitch', async (page) => {
      const box = page.getByLabel('Markdown', { exact: true });
      await box.fill((await box.inputValue()).replace('**Tags:**', '**Tags:** kettle'));
    }],
  ]) {
    test(`a job's section and the user's edit merge in one save, with no question: ${where}`, async () => {
      const filename = await newDraft(`Merged ${where}`);
      const { page, context, errors } = await openDraft(filename);
      await edit(page);
      const mine = await page.getByLabel('Markdown', { exact: true }).inputValue();
      await appendFile(draftPath(dash.server, filename), TRANSCRIPT);
      const statuses = [];
      page.on('response', (r) => { if (r.url().endsWith('/api/drafts/save')) statuses.push(r.status()); });
      await page.keyboard.press('Control+s');
      await page.locator('.save-state', { hasText: 'Merged with the newer file (its Transcript section) and saved' }).waitFor();
      assert.deepEqual(statuses, [409, 200]);
      assert.equal(await page.locator('.conflict-panel').count(), 0);
      const saved = await onDisk(filename);
      assert.ok(saved.startsWith(mine.trimEnd()), 'the user\u2019s text is all there');
      assert.ok(saved.endsWith('## Transcript\n\nwords spoken into the phone\n'), saved);
      assert.equal(await page.getByLabel('Markdown', { exact: true }).inputValue(), saved);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  // Both sides changed the same line: the conflict view, and each way out of it.
  for (const [choice, expected] of [
    ['Save with these choices', (base) => base.replace('**Status:** Draft', '**Status:** Review\n**Status:** Draft (mine)')],
    ['Keep mine', (base) => base.replace('**Status:** Draft', '**Status:** Draft (mine)')],
    ['Take theirs', (base) => base.replace('**Status:** Draft', '**Status:** Review')],
    ['Merge by hand', (base) => base.replace('**Status:** Draft', '**Status:** Review\n**Status:** Draft (mine)\nedited by hand')],
  ]) {
    test(`a line changed on both sides: ${choice}`, async () => {
      const filename = await newDraft(`Clash ${choice}`);
      const base = await onDisk(filename);
      const { page, context, errors } = await openDraft(filename);
      const box = page.getByLabel('Markdown', { exact: true });
      await box.fill(base.replace('**Status:** Draft', '**Status:** Draft (mine)'));
      await writeFile(draftPath(dash.server, filename), base.replace('**Status:** Draft', '**Status:** Review'));
      const theirs = await onDisk(filename);
      await page.keyboard.press('Control+s');
      const panel = page.locator('.conflict-panel');
      await panel.getByText('Changed on both sides: 1 place').waitFor();
      assert.equal(await onDisk(filename), theirs, 'the newer file was not overwritten');
      // Both sides marked in place, readable without colour, and their boxes reachable by keyboard.
      const mineBox = panel.getByRole('region', { name: 'Your version, place 1' });
      assert.equal(await mineBox.locator('ins').textContent(), 'Added: **Status:** Draft (mine)');
      assert.equal(await mineBox.locator('del').textContent(), 'Removed: **Status:** Draft');
      assert.equal(await panel.getByRole('region', { name: 'Version in the file, place 1' }).locator('ins').textContent(), 'Added: **Status:** Review');
      assert.equal(await mineBox.getAttribute('tabindex'), '0');
      if (choice === 'Save with these choices') await shoot(page, 'draft-conflict-desktop');

      await panel.getByRole('button', { name: choice }).click();
      if (choice === 'Merge by hand') {
        const merged = panel.getByLabel('Merged text');
        assert.equal(await merged.inputValue(), expected(base).replace('\nedited by hand', ''));
        await merged.fill(expected(base));
        await panel.getByRole('button', { name: 'Save merged text' }).click();
      }
      await panel.waitFor({ state: 'detached' });
      if (choice === 'Take theirs') {
        assert.equal(await box.inputValue(), theirs);
        // The user's text is set aside, and comes back with one click.
        await page.getByText('set aside when you took the file\u2019s version').waitFor();
        await page.getByRole('button', { name: /^Restore unsaved changes/ }).click();
        await page.locator('.save-state', { hasText: 'All changes saved' }).waitFor();
        assert.equal(await onDisk(filename), base.replace('**Status:** Draft', '**Status:** Draft (mine)'));
      } else {
        await page.locator('.toast', { hasText: 'Draft saved' }).waitFor();
        assert.equal(await onDisk(filename), expected(base));
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('two tabs: the second save merges with the first one\u2019s text instead of overwriting it', async () => {
    const filename = await newDraft('Two tabs');
    const first = await openDraft(filename);
    const second = await openDraft(filename);
    await typeInEditor(first.page, '\nFrom the first tab.');
    await first.page.getByRole('button', { name: 'Save Markdown' }).click();
    await first.page.locator('.toast', { hasText: 'Draft saved' }).waitFor();
    await typeInEditor(second.page, '\nFrom the second tab.');
    await second.page.getByRole('button', { name: 'Save Markdown' }).click();
    const panel = second.page.locator('.conflict-panel');
    await panel.getByRole('region', { name: 'Version in the file, place 1' }).getByText('From the first tab.').waitFor();
    assert.match(await onDisk(filename), /From the first tab\.$/);
    await panel.getByRole('button', { name: 'Save with these choices' }).click();
    await second.page.locator('.toast', { hasText: 'Draft saved' }).waitFor();
    assert.match(await onDisk(filename), /From the first tab\.\nFrom the second tab\.$/);
    assert.deepEqual([...first.errors, ...second.errors], []);
    await first.context.close();
    await second.context.close();
  });

  test('restored text written against an older version merges with what a job added since', async () => {
    const filename = await newDraft('Stale restore');
    const { page, context, errors } = await openDraft(filename);
    page.on('dialog', (dialog) => dialog.accept());
    await typeInEditor(page, '\nWritten yesterday.');
    await page.goto('about:blank');
    await appendFile(draftPath(dash.server, filename), '\n\n## Summary\n\nA job wrote this.\n');
    const theirs = await onDisk(filename);
    await page.goto(`${dash.server.baseUrl}/#draft/drafts/${filename}`);
    await page.getByRole('button', { name: /^Restore/ }).click();
    await page.locator('.save-state', { hasText: 'Merged with the newer file (its Summary section) and saved' }).waitFor();
    const saved = await onDisk(filename);
    assert.match(saved, /Written yesterday\.\n\n## Summary\n\nA job wrote this\.\n$/);
    assert.ok(saved.startsWith(theirs.slice(0, theirs.indexOf('\n\n## Summary'))));
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('captures reach the right draft', () => {
  test('"Turn into a draft" keeps the tags the user typed', async () => {
    await dash.server.api('/api/clarification/add', { method: 'POST', body: { text: 'trailer for a bicycle' } });
    const { page, context, errors } = await dash.open(DESKTOP, '#clarify');
    const item = page.locator('.clarify-item', { hasText: 'trailer for a bicycle' });
    await item.getByText('Turn into a draft').click();
    await item.getByLabel('Title').fill('Cargo trailer');
    await item.getByLabel('Tags').fill('bike, cargo');
    await item.getByRole('button', { name: 'Create draft' }).click();
    await item.waitFor({ state: 'detached' });
    const draft = (await dash.server.api('/api/drafts/CARGO_TRAILER.md')).json;
    assert.deepEqual(draft.tags, ['bike', 'cargo']);
    assert.equal(draft.has_original_fragment, true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('upload and media URL take an existing draft from the picker and send its idea name', async () => {
    await newDraft('Solar bike trailer');
    await newDraft('Kettle');
    const { page, context, errors } = await dash.open(PHONE, '#capture');
    const urlForm = page.locator('form', { has: page.getByRole('button', { name: 'Process URL' }) });
    await urlForm.getByLabel('Media URL').fill('http://127.0.0.1:9/clip.mp4');
    const picker = urlForm.getByRole('combobox', { name: 'Idea' });
    await picker.fill('Solar bike trailer typo');
    await picker.press('Escape');
    await urlForm.getByRole('button', { name: 'Process URL' }).click();
    await page.locator('.toast', { hasText: 'Choose an existing draft' }).waitFor();

    await picker.fill('bike');
    await urlForm.getByRole('option', { name: /Solar bike trailer/ }).waitFor();
    assert.equal(await urlForm.getByRole('option').count(), 1);
    await shoot(page, 'capture-picker-phone');
    await picker.press('ArrowDown');
    await picker.press('Enter');
    assert.equal(await picker.inputValue(), 'Solar bike trailer');
    const ingest = page.waitForRequest((r) => r.url().endsWith('/api/media/ingest'));
    await urlForm.getByRole('button', { name: 'Process URL' }).click();
    assert.equal((await ingest).postDataJSON().idea, 'SOLAR_BIKE_TRAILER');
    await page.locator('.toast', { hasText: 'Queued' }).waitFor();

    const uploadSection = page.locator('section', { hasText: 'Upload a file' });
    const uploadPicker = uploadSection.getByRole('combobox', { name: 'Idea' });
    await uploadPicker.fill('trailer');
    await uploadSection.getByRole('option', { name: /Solar bike trailer/ }).click();
    await uploadSection.getByLabel('Media file').setInputFiles({ name: 'note.wav', mimeType: 'audio/wav', buffer: toneWav(1) });
    await uploadSection.getByRole('button', { name: 'Upload' }).click();
    await uploadSection.getByText(/Uploaded note\.wav/).waitFor();
    const files = (await dash.server.api('/api/media/SOLAR_BIKE_TRAILER')).json.files;
    assert.deepEqual(files.map((f) => f.name), ['note.wav']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('drafts that arrive after Escape leave the picker closed and Process URL clickable', async () => {
    await newDraft('Late listing');
    // Service workers off, so the route below sees the page's own request for the listing.
    const { page, context, errors } = await dash.open(DESKTOP, '#capture', null, { serviceWorkers: 'block' });
    const held = [];
    await page.route((url) => url.pathname === '/api/drafts', (route) => held.push(route));
    await countReplyReads(page, '/api/drafts');
    const urlForm = page.locator('form', { has: page.getByRole('button', { name: 'Process URL' }) });
    const list = urlForm.locator('.picker-list');
    await urlForm.getByLabel('Media URL').fill('http://127.0.0.1:9/late.mp4');
    const picker = urlForm.getByRole('combobox', { name: 'Idea' });
    await picker.fill('Late listing');
    await list.getByText('Loading drafts\u2026').waitFor();
    await until(() => held.length === 1);
    await picker.press('Escape');
    assert.equal(await list.isHidden(), true);

    await held[0].continue();
    await page.waitForFunction(() => window.repliesRead['/api/drafts'] === 1);
    assert.equal(await picker.evaluate((node) => node === document.activeElement), true, 'the field lost the focus, so the check proves nothing');
    assert.equal(await list.isHidden(), true, 'the late listing opened the list again');
    assert.equal(await picker.getAttribute('aria-expanded'), 'false');
    const ingest = page.waitForRequest((r) => r.url().endsWith('/api/media/ingest'));
    await urlForm.getByRole('button', { name: 'Process URL' }).click({ timeout: 3000 });
    assert.equal((await ingest).postDataJSON().idea, 'LATE_LISTING');
    await page.locator('.toast', { hasText: 'Queued' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
