// The header below 840 px wide is one row: the search box opens from its button over the row, the
// theme and signing out are in the menu, and the header stops following the page while a field of
// the view is in use (CSS), so the field and what is typed stay in sight above the keyboard.
// The navigation strip scrolls to the current section.
import { askForToken, signOut } from './auth.js';

export function initHeader() {
  const bar = document.querySelector('.topbar');
  const toggle = document.getElementById('search-toggle');
  const box = document.getElementById('search');
  const input = document.getElementById('search-input');
  const setOpen = (open) => {
    bar.classList.toggle('search-open', open);
    toggle.setAttribute('aria-expanded', String(open));
  };
  toggle.addEventListener('click', () => {
    const open = !bar.classList.contains('search-open');
    setOpen(open);
    if (open) input.focus();
  });
  input.addEventListener('focus', () => setOpen(true));
  // An empty search box folds away again once the user moved on.
  box.addEventListener('focusout', (event) => {
    if (!box.contains(event.relatedTarget) && event.relatedTarget !== toggle && !input.value) setOpen(false);
  });
  document.getElementById('sign-out').addEventListener('click', async () => {
    document.querySelector('details.menu').open = false;
    signOut();
    await askForToken('Signed out on this device. Enter the access token to connect again.');
  });
}

// Keeps the current section's link in view in the navigation strip (it scrolls sideways on
// phones); nothing moves on a wide screen, where the strip is a column.
export function showCurrentSection(link) {
  const strip = link?.parentElement;
  if (!strip || strip.scrollWidth <= strip.clientWidth) return;
  strip.scrollTo({ left: link.offsetLeft - (strip.clientWidth - link.offsetWidth) / 2, behavior: 'instant' });
}
