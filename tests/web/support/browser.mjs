// Debian's Chromium driven by playwright-core, and screenshots for review.
import { X509Certificate, createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { repoRoot } from './server.mjs';

export const screenshotDir = path.resolve(process.env.MURVEL_SCREENSHOT_DIR || path.join(repoRoot, 'build/web-screenshots'));
mkdirSync(screenshotDir, { recursive: true });

export const DESKTOP = { width: 1280, height: 860 };
export const PHONE = { width: 360, height: 740 };

// `trustCertificate`: the PEM text of a test server's certificate, which this browser then takes
// as valid (by its public key), the way a phone does once the user installed it. Clicking past a
// warning would not do: the origin would not count as secure.
export function launchBrowser({ trustCertificate = null } = {}) {
  const args = ['--autoplay-policy=no-user-gesture-required', '--mute-audio'];
  if (trustCertificate) {
    const spki = new X509Certificate(trustCertificate).publicKey.export({ type: 'spki', format: 'der' });
    args.push(`--ignore-certificate-errors-spki-list=${createHash('sha256').update(spki).digest('base64')}`);
  }
  return chromium.launch({ executablePath: process.env.MURVEL_CHROMIUM || '/usr/bin/chromium', args });
}

// A browser whose profile (storage, service workers, caches) lives in `userDataDir` and outlives
// it: closed and launched again, it is the same browser after a restart. One context, its pages.
export function launchProfile(userDataDir, viewport = DESKTOP) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.MURVEL_CHROMIUM || '/usr/bin/chromium',
    args: ['--autoplay-policy=no-user-gesture-required', '--mute-audio'],
    viewport,
  });
}

// A page that fails the test on any script error. `contextOptions` go to the browser context
// (for example `serviceWorkers: 'block'`, so that routes see the page's own requests).
export async function openPage(browser, viewport = DESKTOP, contextOptions = {}) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return { context, page, errors };
}

// From the top of the page, so the sticky header is drawn where it belongs.
export async function shoot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`), fullPage: true });
}

// The dashboard has its files for offline use (the views load on demand): from here on, a server
// that goes away is the case a test is about, not a half-loaded page.
export async function installed(page) {
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
}
