// Dashboard figures with 10,000 drafts of about 2 KiB: first useful paint of Overview and Drafts,
// one search keystroke, opening a draft; each without and with the CPU slowed 4x (Chromium's
// throttling). Prints the figures; asserts nothing. Usage (from tests/web, after a build):
//   node ../../bench/web/drafts_bench.mjs [draft count]
import { withLibrary } from './library.mjs';

const COUNT = Number(process.argv[2] ?? 10000);
const GOALS = { overview: [1000, 2500], drafts: [1000, 2500], keystroke: [50, 150], open: [150, 150] };

function draftText(i) {
  const words = 'solar bike kettle lamp garden radio trailer notebook sensor compost'.split(' ');
  const body = Array.from({ length: 28 }, (_, k) => `${words[(i + k) % words.length]} idea line ${k} for draft ${i}.`).join('\n');
  return `# Idea number ${i}\n**Date:** 2026-${String(1 + (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}\n**Status:** Draft\n**Tags:** ${words[i % 10]}, bench\n\n## The Pitch\n${body}\n\n## Scorecard\n*   **Utility:** ${i % 10}\n`;
}

// Measured inside the page, from the user's step to the frame that shows `selector`, so the
// driver's own round trips and checks before a click are not counted. `step`: "navigate" goes
// to the Drafts view, "open" clicks the first draft of the list.
function timeInPage(page, step, selector) {
  return page.evaluate(([how, wanted]) => new Promise((resolve) => {
    const start = performance.now();
    const observer = new MutationObserver(() => {
      if (!document.querySelector(wanted)) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(Math.round(performance.now() - start)));
    });
    observer.observe(document.getElementById('view'), { childList: true, subtree: true });
    if (how === 'navigate') location.hash = '#drafts';
    else document.querySelector('.draft-row a.row-title').click();
  }), [step, selector]);
}

async function measure(page, slowdown) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
  const time = async (action, ready) => {
    const start = Date.now();
    await action();
    await ready();
    return Date.now() - start;
  };
  const figures = {};
  figures.overview = await time(() => page.goto(`${page.url().split('#')[0]}#overview`, { waitUntil: 'commit' }).then(() => page.reload({ waitUntil: 'commit' })),
    () => page.locator('.stat').first().waitFor());
  figures.drafts = await timeInPage(page, 'navigate', '.draft-row');
  // One keystroke: from the key press to the list drawn again, once the texts are in.
  await page.locator('.draft-list[data-search="full"]').waitFor();
  await page.locator('main').getByLabel('Search').click();
  figures.keystroke = await page.evaluate(() => new Promise((resolve) => {
    const input = document.querySelector('main input[name="q"]');
    const start = performance.now();
    input.value = 'garden idea line 7';
    input.dispatchEvent(new Event('input'));
    requestAnimationFrame(() => resolve(Math.round(performance.now() - start)));
  }));
  figures.open = await timeInPage(page, 'open', 'textarea[name="content"]');
  await page.getByLabel('Markdown', { exact: true }).waitFor();
  figures.elements = await page.evaluate(() => { location.hash = '#drafts'; return new Promise((r) => setTimeout(() => r(document.querySelectorAll('*').length), 1500)); });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  return figures;
}

await withLibrary({ count: COUNT, draftText, hash: '#overview' }, async ({ server, page }) => {
  await page.locator('.stat').first().waitFor();
  console.log(`drafts: ${COUNT}, listing ${(JSON.stringify((await server.api('/api/drafts')).json).length / 1048576).toFixed(1)} MB`);
  for (const [index, slowdown] of [1, 4].entries()) {
    const figures = await measure(page, slowdown);
    for (const [name, value] of Object.entries(figures)) {
      const goal = GOALS[name]?.[index];
      console.log(`${slowdown}x CPU  ${name.padEnd(10)} ${String(value).padStart(6)}${name === 'elements' ? ' elements in the page' : ' ms'}${goal ? `  (goal < ${goal} ms)` : ''}`);
    }
  }
});
