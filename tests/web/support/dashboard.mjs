// One server and one browser per test file, and the steps most tests share.
import path from 'node:path';
import { after, before } from 'node:test';
import { DESKTOP, launchBrowser, openPage } from './browser.mjs';
import { startServer } from './server.mjs';

export function useDashboard() {
  const fixture = {
    server: null,
    browser: null,

    // Opens the dashboard the way the control screen does, with the token in the address.
    // `timing` shortens the dashboard's delays (autosave, retries) for this page.
    async open(viewport = DESKTOP, hash = '', timing = null, contextOptions = {}) {
      const opened = await openPage(fixture.browser, viewport, contextOptions);
      if (timing) await opened.context.addInitScript((t) => { window.murvelTiming = t; }, timing);
      await opened.page.goto(`${fixture.server.baseUrl}/?token=${encodeURIComponent(fixture.server.token)}${hash}`);
      return opened;
    },

    async createDraft(page, { title, tags = '', pitch = '' }) {
      await page.goto(`${fixture.server.baseUrl}/#capture`);
      await page.getByLabel('Title').fill(title);
      await page.getByLabel('Tags').fill(tags);
      await page.getByLabel('Pitch').fill(pitch);
      await page.getByRole('button', { name: 'Create draft' }).click();
      await page.waitForURL(/#draft\/drafts\//);
      return decodeURIComponent(page.url().split('/').pop());
    },
  };
  before(async () => {
    fixture.server = await startServer();
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.server?.stop();
  });
  return fixture;
}

// The Overview has drawn its first part: the statistics, or the first steps of an empty library.
export function overviewShown(page) {
  return page.locator('main .stat, main .first-run').first().waitFor();
}

// Waits until a condition in the test process holds (what the page reported through events).
export async function until(condition, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Counts, in `window.repliesRead[pathname]`, the replies to `pathname` the page has read. What
// the page does with a reply follows in the same run of promise callbacks, so once the count
// moved, the page has dealt with that reply.
export function countReplyReads(page, pathname) {
  return page.evaluate((watched) => {
    window.repliesRead = { ...window.repliesRead, [watched]: 0 };
    const read = Response.prototype.text;
    Response.prototype.text = function text() {
      const counts = new URL(this.url).pathname === watched;
      return read.call(this).then((body) => {
        if (counts) window.repliesRead[watched] += 1;
        return body;
      });
    };
  }, pathname);
}

// The draft file as it is on disk.
export function draftPath(server, filename) {
  return path.join(server.appDir, 'DRAFTS', filename);
}

// Form controls and players that a screen reader could not name.
export function unnamedControls(page) {
  return page.evaluate(() => [...document.querySelectorAll('main input, main select, main textarea, main button, main audio, main video')]
    .filter((node) => !(node.labels?.length || node.getAttribute('aria-label') || (node.tagName === 'BUTTON' && node.textContent.trim())))
    .map((node) => node.outerHTML.slice(0, 80)));
}
