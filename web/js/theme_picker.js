// The appearance controls in the header: family and variant. The panel closes on Escape, on a
// click outside it and when the view changes, so it never stays over the content.
import { el } from './dom.js';
import { FAMILIES, VARIANTS, applyTheme, loadThemeChoice, rememberThemeChoice } from './themes.js';

function closeOnLeave(details) {
  const close = () => {
    details.open = false;
  };
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !details.open) return;
    close();
    details.querySelector('summary').focus();
  });
  document.addEventListener('pointerdown', (event) => {
    if (details.open && !details.contains(event.target)) close();
  });
  window.addEventListener('hashchange', close);
}

export function initThemePicker() {
  const choice = loadThemeChoice();
  applyTheme(choice);
  const familySelect = document.getElementById('theme-family');
  const variantSelect = document.getElementById('theme-variant');
  familySelect.append(...FAMILIES.map((f) => el('option', { value: f.id, text: f.name })));
  variantSelect.append(...VARIANTS.map((v) => el('option', { value: v.id, text: v.name })));
  familySelect.value = choice.family;
  variantSelect.value = choice.variant;
  // Only a choice made here is remembered; until then the system's light or dark is followed.
  const onChange = () => rememberThemeChoice(applyTheme({ family: familySelect.value, variant: variantSelect.value }));
  familySelect.addEventListener('change', onChange);
  variantSelect.addEventListener('change', onChange);
  closeOnLeave(familySelect.closest('details'));
}
