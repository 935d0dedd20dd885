// The dashboard benches' common start: a real server whose drafts folder holds `count` generated
// drafts, a browser, and a page of `viewport` size opened on `hash` with the token.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser } from '../../tests/web/support/browser.mjs';
import { startServer } from '../../tests/web/support/server.mjs';

export async function withLibrary({ count, draftText, hash, viewport = { width: 1280, height: 860 } }, work) {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const drafts = path.join(server.appDir, 'DRAFTS');
    await mkdir(drafts, { recursive: true });
    for (let i = 0; i < count; i++) await writeFile(path.join(drafts, `IDEA_${String(i).padStart(5, '0')}.md`), draftText(i));
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.goto(`${server.baseUrl}/?token=${encodeURIComponent(server.token)}${hash}`);
    await work({ server, page, context });
    await context.close();
  } finally {
    await browser.close();
    await server.stop();
  }
}
