// The appearance controls in the header: family and variant.
import { el } from './dom.js';
import { FAMILIES, VARIANTS, applyTheme, loadThemeChoice } from './themes.js';

export function initThemePicker() {
  const choice = loadThemeChoice();
  applyTheme(choice);
  const familySelect = document.getElementById('theme-family');
  const variantSelect = document.getElementById('theme-variant');
  familySelect.append(...FAMILIES.map((f) => el('option', { value: f.id, text: f.name })));
  variantSelect.append(...VARIANTS.map((v) => el('option', { value: v.id, text: v.name })));
  familySelect.value = choice.family;
  variantSelect.value = choice.variant;
  const onChange = () => applyTheme({ family: familySelect.value, variant: variantSelect.value });
  familySelect.addEventListener('change', onChange);
  variantSelect.addEventListener('change', onChange);
}
