// Themes, keyboard use and phone-sized screens.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import path from 'node:path';
import { PHONE, screenshotDir, shoot } from './support/browser.mjs';
import { unnamedControls, useDashboard, overviewShown } from './support/dashboard.mjs';

const dash = useDashboard();

describe('look and layout', () => {
  test('switches theme family and variant, and keeps the choice', async () => {
    const { page, context, errors } = await dash.open();
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.reload();
    await overviewShown(page);
    const colour = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await colour(), 'rgb(11, 11, 22)'); // Cyberpunk dark by default
    await page.locator('details.menu > summary').click();
    await page.getByLabel('Colour family').selectOption('nord');
    await page.getByLabel('Variant').selectOption('light');
    assert.equal(await colour(), 'rgb(236, 239, 244)');
    await page.getByLabel('Colour family').selectOption('high-contrast');
    await page.getByLabel('Variant').selectOption('highContrast');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--c-accent').trim()), '#FFFF00');
    await page.reload();
    await overviewShown(page);
    assert.equal(await colour(), 'rgb(0, 0, 0)');
    await shoot(page, 'overview-high-contrast');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('follows the system\'s light or dark on a first visit, and the user\'s choice afterwards', async () => {
    const { page, context, errors } = await dash.open();
    const variant = () => page.evaluate(() => document.documentElement.dataset.variant);
    for (const scheme of ['light', 'dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.reload();
      await overviewShown(page);
      assert.equal(await variant(), scheme);
    }
    await page.locator('details.menu > summary').click();
    await page.getByLabel('Variant').selectOption('dark');
    await page.reload();
    await overviewShown(page);
    assert.equal(await variant(), 'dark', 'the choice outlives the system preference');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the menu closes on Escape, a click outside and navigation', async () => {
    const { page, context, errors } = await dash.open(PHONE);
    await overviewShown(page);
    const panel = page.locator('.menu-panel');
    const summary = page.locator('details.menu > summary');
    const ways = {
      Escape: () => page.keyboard.press('Escape'),
      'outside click': () => page.mouse.click(4, 600),
      navigation: () => page.evaluate(() => { location.hash = '#jobs'; }),
    };
    for (const [way, close] of Object.entries(ways)) {
      await summary.click();
      await panel.waitFor();
      await close();
      await panel.waitFor({ state: 'hidden' });
      assert.equal(await page.locator('details.menu').evaluate((d) => d.open), false, way);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  // 320 px and text at 200 %: nothing may push any view wider than the screen.
  for (const [width, textSize] of [[320, '100%'], [320, '200%'], [390, '200%']]) {
    test(`no view scrolls sideways at ${width} px with text at ${textSize}`, async () => {
      const long = 'Pneumonoultramicroscopicsilicovolcanoconiosis-and-another-very-long-unbroken-word-for-the-title';
      const { filename } = (await dash.server.api('/api/drafts/new', { method: 'POST', body: { title: long, tags: 'averyveryverylongtagwithoutanyspaceinitatall' } })).json;
      await dash.server.api('/api/drafts/promote', { method: 'POST', body: { filename } });
      const { page, context, errors } = await dash.open({ width, height: 700 });
      await overviewShown(page);
      await page.evaluate((size) => { document.documentElement.style.fontSize = size; }, textSize);
      const hashes = ['overview', 'capture', 'drafts', 'drafts/packages', 'drafts/archive', 'drafts/trash', 'clarify', 'jobs', 'status', 'sync',
        `draft/drafts/${filename}`, `draft/packages/PKG_${filename}`];
      for (const hash of hashes) {
        await page.evaluate((h) => { location.hash = h; }, `#${hash}`);
        await page.locator('main h1').first().waitFor();
        await page.waitForFunction(() => !document.querySelector('main [aria-busy="true"]') && !document.querySelector('main p.muted')?.textContent.startsWith('Loading'));
        const sizes = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
        assert.ok(sizes.scroll <= sizes.client, `#${hash} scrolls sideways by ${sizes.scroll - sizes.client}px`);
        assert.ok(!(await page.locator('main').innerText()).split('\n').includes('null'), `#${hash} shows the text null`);
        if (width === 390 && textSize === '200%') await shoot(page, `${hash.replace(/\/.*$/, '')}${['packages', 'archive', 'trash'].filter((k) => hash.includes(k)).map((k) => `-${k}`).join('')}-text200-phone`);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  // Rows whose tags wrap are taller than the others: each row keeps its tags inside its own box
  // and the rows below move down instead of being drawn over.
  test('draft rows wrap their tags at 390 px with text at 200%', async () => {
    const tags = 'kitchen, garden, workshop, bicycle, electronics, woodwork, averyveryverylongtagwithoutanyspaceinitatall';
    for (const title of ['Wrapped tags one', 'Wrapped tags two', 'Wrapped tags three']) {
      await dash.server.api('/api/drafts/new', { method: 'POST', body: { title, tags } });
    }
    await dash.server.api('/api/drafts/new', { method: 'POST', body: { title: 'Wrapped tags none', tags: '' } });
    const { page, context, errors } = await dash.open({ width: 390, height: 700 });
    await overviewShown(page);
    await page.evaluate(() => { document.documentElement.style.fontSize = '200%'; location.hash = '#drafts'; });
    await page.locator('main').getByLabel('Search').fill('wrapped tags');
    await page.locator('.draft-row', { hasText: 'WRAPPED_TAGS_NONE.md' }).waitFor();
    const boxes = await page.evaluate(() => [...document.querySelectorAll('.draft-row')].map((row) => {
      const box = row.getBoundingClientRect();
      return {
        top: box.top,
        bottom: box.bottom,
        tagsInside: [...row.querySelectorAll('.tag')].every((tag) => {
          const t = tag.getBoundingClientRect();
          return t.right <= box.right + 0.5 && t.bottom <= box.bottom + 0.5 && t.left >= box.left - 0.5;
        }),
        tagCount: row.querySelectorAll('.tag').length,
      };
    }).sort((a, b) => a.top - b.top));
    assert.equal(boxes.length, 4);
    assert.ok(boxes.every((b) => b.tagsInside), 'a tag chip sticks out of its row');
    for (let i = 1; i < boxes.length; i++) assert.ok(boxes[i].top >= boxes[i - 1].bottom - 0.5, `row ${i} is drawn over row ${i - 1}`);
    assert.ok(Math.max(...boxes.map((b) => b.bottom - b.top)) > Math.min(...boxes.map((b) => b.bottom - b.top)), 'the rows with tags wrap onto more lines');
    const sizes = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
    assert.ok(sizes.scroll <= sizes.client, `#drafts scrolls sideways by ${sizes.scroll - sizes.client}px`);
    await shoot(page, 'drafts-wrapped-tags-text200-phone');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('can be used from the keyboard alone', async () => {
    const { page, context, errors } = await dash.open();
    await overviewShown(page);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to content');
    for (let i = 0; i < 20 && (await page.evaluate(() => document.activeElement.textContent)) !== 'Capture'; i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForURL(/#capture$/);
    // The view's code may still be loading; Tab goes into it once it is drawn.
    await page.getByLabel('Title').waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.labels?.[0]?.textContent), 'Title');
    await page.keyboard.type('Keyboard only idea');
    await page.keyboard.press('Enter');
    await page.waitForURL(/#draft\/drafts\/KEYBOARD_ONLY_IDEA\.md$/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('works on a phone-sized screen without sideways scrolling', async () => {
    const { page, context, errors } = await dash.open(PHONE);
    const views = ['overview', 'capture', 'drafts', 'clarify', 'jobs', 'status', 'sync'];
    for (const view of views) {
      await page.locator('.nav').getByRole('link', { name: view, exact: false }).click();
      await page.waitForURL(new RegExp(`#${view}$`));
      await page.locator('main h1').waitFor();
      await page.locator('main [aria-busy="true"]').first().waitFor({ state: 'detached' });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 0, `${view} scrolls sideways by ${overflow}px`);
      assert.deepEqual(await unnamedControls(page), [], `${view} has controls without an accessible name`);
      await shoot(page, `${view}-phone`);
    }
    // Services a server lacks are reported, and the rest keeps working.
    if ((await dash.server.api('/api/sync/status')).status !== 200) await page.getByText('Not available on this server.').first().waitFor();
    const { filename } = (await dash.server.api('/api/drafts/new', { method: 'POST', body: { title: 'Pocket idea', tags: '' } })).json;
    await page.goto(`${dash.server.baseUrl}/#draft/drafts/${filename}`);
    await page.getByRole('button', { name: 'Save scores' }).waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth));
    await shoot(page, 'draft-detail-phone');
    assert.deepEqual(errors, []);
    await context.close();
  });

  // A phone with the on-screen keyboard open leaves about 400 px; with text at 200 % the header is
  // one row, and a field in use is never under it.
  test('at 320x400 with text at 200% the header is one row and the focused field is in sight', async () => {
    const { filename } = (await dash.server.api('/api/drafts/new', { method: 'POST', body: { title: 'Keyboard open', tags: 'tiny, screen' } })).json;
    const { page, context, errors } = await dash.open({ width: 320, height: 400 }, `#draft/drafts/${filename}`);
    page.on('dialog', (dialog) => dialog.accept()); // leaving the typed-in editor asks first
    await page.evaluate(() => { document.documentElement.style.fontSize = '200%'; });
    await page.getByLabel('Markdown', { exact: true }).waitFor();
    const header = page.locator('header.topbar');
    const one = await header.evaluate((node) => {
      const middles = [...node.children].filter((c) => c.offsetParent).map((c) => { const b = c.getBoundingClientRect(); return (b.top + b.bottom) / 2; });
      return { height: node.offsetHeight, spread: Math.max(...middles) - Math.min(...middles) };
    });
    assert.ok(one.height <= 72, `the header is ${one.height}px tall`);
    assert.ok(one.spread < 8, `the header's parts are not on one row (their middles lie ${one.spread}px apart)`);
    const visible = (selector) => page.evaluate((sel) => {
      const field = document.querySelector(sel);
      const box = field.getBoundingClientRect();
      const y = Math.min(Math.max(box.top, 0) + 12, innerHeight - 1);
      return { hit: field.contains(document.elementFromPoint(box.left + 12, y)), top: box.top, bottom: box.bottom };
    }, selector);
    for (const [hash, selector, label] of [[`#draft/drafts/${filename}`, 'textarea[name="content"]', 'Markdown'], ['#capture', 'input[name="title"]', 'Title']]) {
      await page.evaluate((h) => { location.hash = h; }, hash);
      const field = page.getByLabel(label, { exact: true });
      await field.waitFor();
      await page.evaluate(() => window.scrollTo(0, 400));
      await field.focus();
      await page.keyboard.type('x');
      const seen = await visible(selector);
      assert.ok(seen.hit, `${hash}: the focused field is covered (${seen.top}..${seen.bottom})`);
      if (hash === '#capture') await page.screenshot({ path: path.join(screenshotDir, 'capture-keyboard-320x400.png') });
    }
    // The search box opens from its button and closes again.
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    await page.getByRole('combobox', { name: 'Search everything' }).waitFor();
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('on a phone the navigation strip shows the current section, and tags are 24 px targets', async () => {
    const { filename } = (await dash.server.api('/api/drafts/new', { method: 'POST', body: { title: 'Target sizes', tags: 'one, two' } })).json;
    const { page, context, errors } = await dash.open({ width: 320, height: 740 }, '#sync');
    await page.locator('main h1').waitFor();
    const current = page.locator('.nav a[aria-current="page"]');
    const inStrip = await current.evaluate((link) => {
      const strip = link.parentElement.getBoundingClientRect();
      const box = link.getBoundingClientRect();
      return box.left >= strip.left - 1 && box.right <= strip.right + 1;
    });
    assert.ok(inStrip, 'the current section is scrolled into the strip');
    await page.evaluate(() => { location.hash = '#drafts'; });
    // The rows are drawn again once the texts are in; measure the final ones.
    await page.locator('.draft-list[data-search="full"]').waitFor({ state: 'attached' });
    const tag = page.locator('.draft-row', { hasText: filename }).locator('.tag').first();
    await tag.waitFor();
    assert.ok((await tag.boundingBox()).height >= 24);
    // The first row of the list is on the first screen, above the folded filters' contents.
    const firstRow = await page.locator('.draft-row').first().boundingBox();
    assert.ok(firstRow.y + 20 < 740, `the first row starts at ${firstRow.y}px`);
    await shoot(page, 'drafts-320-phone');
    assert.deepEqual(errors, []);
    await context.close();
  });

  // For review: the main views at a wide desktop and a common phone width.
  test('screenshots of the main views at 1440 and 390 px', async () => {
    const { filename } = (await dash.server.api('/api/drafts/new', { method: 'POST', body: { title: 'Screenshot idea', tags: 'look, review' } })).json;
    await dash.server.api('/api/clarification/add', { method: 'POST', body: { text: 'a fragment to look at' } });
    for (const [width, height] of [[1440, 900], [390, 844]]) {
      const { page, context, errors } = await dash.open({ width, height });
      await overviewShown(page);
      for (const hash of ['overview', 'capture', 'drafts', 'clarify', `draft/drafts/${filename}`]) {
        await page.evaluate((h) => { location.hash = h; }, `#${hash}`);
        await page.locator('main h1').first().waitFor();
        await page.waitForFunction(() => !document.querySelector('main [aria-busy="true"]'));
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 0, `#${hash} scrolls sideways by ${overflow}px at ${width}px`);
        await shoot(page, `${hash.split('/')[0]}-${width}`);
      }
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});
