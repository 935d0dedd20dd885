// The windowed lists from the keyboard alone: Tab reaches every row in order and leaves the list
// for the control after it, Shift+Tab comes back to the last row, and arrow keys, Home and End
// move through ten thousand rows with the drawn part following the focus.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { screenshotDir } from './support/browser.mjs';
import { useDashboard } from './support/dashboard.mjs';

const dash = useDashboard();

async function writeDrafts(folder, from, to) {
  const dir = path.join(dash.server.appDir, folder);
  await mkdir(dir, { recursive: true });
  const writes = [];
  for (let i = from; i < to; i++) {
    const n = String(i).padStart(5, '0');
    writes.push(writeFile(path.join(dir, `ROW_${n}.md`), `# Row ${n}\n**Date:** 2026-01-01\n**Status:** Draft\n**Tags:** ${i % 2 ? 'odd' : 'even'}\n`));
  }
  await Promise.all(writes);
}

// Where the focus is: the row (its place in the list), or the field's label, or the tag name.
const focusNow = (page) => page.evaluate(() => {
  const node = document.activeElement;
  const row = node?.closest('.windowed > li');
  const box = node?.getBoundingClientRect();
  return {
    row: row ? Number(row.getAttribute('aria-posinset')) : null,
    label: node?.labels?.[0]?.textContent ?? null,
    tag: node?.tagName,
    inView: Boolean(box && box.bottom > 0 && box.top < innerHeight),
  };
});

// Presses Tab until `done` holds, collecting the rows the focus passed through.
async function tabUntil(page, done, key = 'Tab', limit = 400) {
  const rows = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(key);
    const now = await focusNow(page);
    if (now.row !== null && rows[rows.length - 1] !== now.row) rows.push(now.row);
    if (done(now)) return { rows, now };
    assert.notEqual(now.tag, 'BODY', `the focus fell to the page after row ${rows[rows.length - 1]}`);
  }
  throw new Error(`${key} never got there; rows visited: ${rows.join(',')}`);
}

describe('keyboard through long lists', () => {
  test('Tab goes through every one of 40 drafts to the Import form, and Shift+Tab comes back', async () => {
    await writeDrafts('DRAFTS', 0, 40);
    const { page, context, errors } = await dash.open({ width: 1280, height: 900 }, '#drafts');
    await page.getByText('40 of 40').waitFor();
    await page.getByLabel('Sort').focus();
    const forward = await tabUntil(page, (now) => now.label === 'Markdown files');
    assert.deepEqual(forward.rows, Array.from({ length: 40 }, (_, i) => i + 1));
    await page.keyboard.press('Shift+Tab');
    const back = await focusNow(page);
    assert.equal(back.row, 40);
    assert.ok(back.inView);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the trash list lets Tab leave after its last row, and Shift+Tab return to it', async () => {
    await writeDrafts('_TRASH', 0, 40);
    const { page, context, errors } = await dash.open({ width: 1280, height: 900 }, '#drafts/trash');
    await page.getByText('40 of 40').waitFor();
    await page.locator('main').getByLabel('Search').focus();
    // Nothing follows the list in the page: Tab leaves it for the end of the page.
    const forward = await tabUntil(page, (now) => now.row === null);
    assert.deepEqual(forward.rows, Array.from({ length: 40 }, (_, i) => i + 1));
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focusNow(page)).row, 40);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('ten thousand drafts: Home, End and arrows move the focus, Tab leaves, Shift+Tab comes back', async () => {
    await writeDrafts('DRAFTS', 40, 10000);
    const { page, context, errors } = await dash.open({ width: 1280, height: 900 }, '#drafts');
    await page.getByText('10000 of 10000').waitFor();
    await page.getByLabel('Sort').focus();
    await page.keyboard.press('Tab');
    assert.equal((await focusNow(page)).row, 1);
    await page.keyboard.press('End');
    let now = await focusNow(page);
    assert.equal(now.row, 10000);
    assert.ok(now.inView, 'the last row is on the screen');
    // The page is 10,000 rows tall: the screen, not the whole page.
    await page.screenshot({ path: path.join(screenshotDir, 'drafts-keyboard-end-desktop.png') });
    const left = await tabUntil(page, (n) => n.label === 'Markdown files', 'Tab', 5);
    assert.deepEqual(left.rows, [10000]);
    await page.keyboard.press('Shift+Tab');
    now = await focusNow(page);
    assert.equal(now.row, 10000);
    await page.keyboard.press('Home');
    assert.equal((await focusNow(page)).row, 1);
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    assert.equal((await focusNow(page)).row, 4);
    await page.keyboard.press('PageDown');
    now = await focusNow(page);
    assert.ok(now.row > 4 && now.inView, `Page Down went to row ${now.row}`);
    // Only the rows near the screen are in the page.
    assert.ok(await page.locator('.windowed > li').count() < 80);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
