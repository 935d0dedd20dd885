// Flinging through 10,000 drafts in the Drafts list, with the CPU slowed 4x (Chromium's
// throttling) and without: how many frames took over 50 ms, and the slowest. Prints the figures;
// asserts nothing. Goal: with 4x slowdown, at most 10 % of the frames over 50 ms.
// Usage (from tests/web, after a build): node ../../bench/web/scroll_bench.mjs [draft count]
import { withLibrary } from './library.mjs';

const COUNT = Number(process.argv[2] ?? 10000);
const SLOW_FRAME_MS = 50;
const GOAL_SHARE = 0.1;

function draftText(i) {
  const words = 'solar bike kettle lamp garden radio trailer notebook sensor compost'.split(' ');
  return `# Idea number ${i}\n**Date:** 2026-01-${String(1 + (i % 28)).padStart(2, '0')}\n**Status:** Draft\n**Tags:** ${words[i % 10]}, bench, ${words[(i + 3) % 10]}\n\n## The Pitch\n${words[(i + 1) % 10]} idea ${i}.\n`;
}

// Frame times while a fling scrolls the page by `distance` pixels, from rAF timestamps.
async function fling(page, cdp, distance) {
  await page.evaluate(() => {
    window.frameTimes = [];
    let last = performance.now();
    const tick = (now) => {
      window.frameTimes.push(now - last);
      last = now;
      if (window.flinging) requestAnimationFrame(tick);
    };
    window.flinging = true;
    requestAnimationFrame(tick);
  });
  await cdp.send('Input.synthesizeScrollGesture', { x: 700, y: 500, yDistance: -distance, speed: 8000, gestureSourceType: 'mouse', repeatCount: 1 });
  return page.evaluate(() => {
    window.flinging = false;
    return window.frameTimes.slice(1);
  });
}

await withLibrary({ count: COUNT, draftText, hash: '#drafts' }, async ({ page, context }) => {
  await page.getByText(`${COUNT} of ${COUNT}`).first().waitFor({ timeout: 60000 });
  // Once the texts are in too, so their arrival is not counted as a slow frame of the fling.
  await page.locator('.draft-list[data-search="full"]').waitFor({ timeout: 60000 });
  const cdp = await context.newCDPSession(page);
  console.log(`drafts: ${COUNT}`);
  for (const slowdown of [1, 4]) {
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
    await page.evaluate(() => window.scrollTo(0, 0));
    const frames = [...await fling(page, cdp, 60000), ...await fling(page, cdp, -30000)];
    const slow = frames.filter((ms) => ms > SLOW_FRAME_MS);
    const share = slow.length / Math.max(1, frames.length);
    const goal = slowdown === 4 ? `  (goal: at most ${GOAL_SHARE * 100} %)` : '';
    console.log(`${slowdown}x CPU  fling: ${frames.length} frames, ${slow.length} over ${SLOW_FRAME_MS} ms (${(share * 100).toFixed(1)} %)${goal}, worst ${Math.round(Math.max(...frames))} ms, rows in the page ${await page.locator('.windowed > li').count()}`);
  }
});
