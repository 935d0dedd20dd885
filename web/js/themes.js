import { mix, onColour, readableOn } from './contrast.js';

// The thirteen colour families of the desktop program, each with a dark, a light and a
// high-contrast set. Colours are applied as CSS custom properties on the root element.

export const ROLES = ['background', 'text', 'surface', 'muted', 'accent', 'border', 'success', 'warning', 'danger'];
export const VARIANTS = [
  { id: 'dark', name: 'Dark' },
  { id: 'light', name: 'Light' },
  { id: 'highContrast', name: 'High contrast' },
];

const MONO_STACK = "'JetBrains Mono','IBM Plex Mono',ui-monospace,Menlo,Consolas,monospace";
const DEFAULT_FAMILY = 'cyberpunk';
const STORAGE_KEY = 'murvelbox.theme';

function colours(text) {
  const values = text.split(' ').map((hex) => `#${hex}`);
  return Object.fromEntries(ROLES.map((role, i) => [role, values[i]]));
}

function family(id, name, mono, dark, light, highContrast) {
  return { id, name, font: mono ? MONO_STACK : null, dark: colours(dark), light: colours(light), highContrast: colours(highContrast) };
}

export const FAMILIES = [
  family("hacker-terminal", "Hacker Terminal", true,
    "0B0F0B C4FCBC 0B0F0B 8BCF80 00FF66 1F3521 00FF66 FFC107 DC3545",
    "E8FFEA 0B0F0B FFFFFF 335539 00AA44 BDE5C2 00AA44 FFC107 DC3545",
    "000000 00FF00 000000 00FF00 00FF00 00FF00 00FF00 FFFF00 FF0000"),
  family("kde-breeze", "KDE / Breeze", false,
    "1B232B E6EDEF 222B34 94A3B8 3DAEE9 334150 2EBD85 E5A000 D32F2F",
    "F5F7FA 1F2328 FFFFFF 475569 3DAEE9 D0D7DE 2EBD85 E5A000 D32F2F",
    "000000 FFFFFF 000000 FFFFFF 39B5FF FFFFFF 00FF99 FFD400 FF3B30"),
  family("macos-aqua", "macOS / Aqua", false,
    "1C1C1E F2F2F7 2C2C2E A1A1AA 0A84FF 3A3A3C 30D158 FFD60A FF453A",
    "F5F5F7 1D1D1F FFFFFF 3A3A3C 0A84FF D2D2D7 34C759 FFCC00 FF3B30",
    "000000 FFFFFF 000000 FFFFFF 0A84FF FFFFFF 00FF6A FFD60A FF453A"),
  family("windows-xp-luna", "Windows XP / Luna", false,
    "10233F E8EEF8 162A4E A8B0C0 5C9CE6 29436E 5FD38B FFC95E FF6B57",
    "ECEFF8 1A1A1A FFFFFF 304860 3A6EA5 C8D0E7 3CB371 FFB020 D84B3A",
    "000000 FFFFFF 000000 FFFFFF 3A6EA5 FFFFFF 00FF66 FFD400 FF2E2E"),
  family("windows-11-fluent", "Windows 11 / Fluent", false,
    "0F1115 E5E7EB 1B1F24 9AA3AD 3B82F6 2A2F36 34D399 FBBF24 F87171",
    "F3F3F3 111318 FFFFFF 324251 0F6CBD D1D5DB 10B981 F59E0B DC2626",
    "000000 FFFFFF 000000 FFFFFF 3B82F6 FFFFFF 00FF88 FFD400 FF4D4D"),
  family("high-contrast", "High Contrast", false,
    "000000 FFFFFF 000000 FFFFFF FFFF00 FFFFFF 00FF6A FFD400 FF4D4D",
    "FFFFFF 000000 FFFFFF 000000 0000FF 000000 007F00 FF8C00 D00000",
    "000000 FFFFFF 000000 FFFFFF FFFF00 FFFFFF 00FF00 FFFF00 FF0000"),
  family("skeuomorphic-journal", "Skeuomorphic Journal", false,
    "1A1410 F0E8DA 221B15 D7C3AD C79A6B 3A2E22 6FBF73 E0B44C FF6B57",
    "F7F1E3 1F2A35 FFF9ED 5B4634 8B5E3C CBBBA0 2E7D32 B58900 C0392B",
    "000000 FFFFFF 000000 FFFFFF D0A060 FFFFFF 00FF6A FFD400 FF3B30"),
  family("frutiger-aero", "Frutiger Aero", false,
    "0E141C E6F2FF 141C26 A7C5E3 7EC8FF 23313F 38D988 FFC65A FF6B57",
    "F2F9FF 0F1720 FFFFFF 274060 66BFFF CFE8FF 2ECC71 FFB020 E74C3C",
    "000000 FFFFFF 000000 FFFFFF 7EC8FF FFFFFF 00FF88 FFD400 FF4D4D"),
  family("utopian-scholastic", "Utopian Scholastic", false,
    "0E1425 E8ECF8 151B2F 9FB3D1 4C63B6 283357 5FD38B FFD465 FF6B57",
    "F7F9FD 14213D FFFFFF 334155 233A7A D6DEEF 2E7D32 F4C430 C0392B",
    "000000 FFFFFF 000000 FFFFFF 3B5BCC FFFFFF 00FF88 FFD400 FF3B30"),
  family("solarpunk", "Solarpunk", false,
    "0F2E1D E6F2E9 143824 A0D1B7 37C97A 25523A 5FD38B FFC95E FF6B57",
    "F5FAF4 1C261C FFFFFF 305F49 2AA857 D4E8D7 2E7D32 E6B800 C0392B",
    "000000 FFFFFF 000000 FFFFFF 00E676 FFFFFF 00FF88 FFD400 FF4D4D"),
  family("cyberpunk", "Cyberpunk", false,
    "0B0B16 EDEDFB 131326 B3A6FF FF2BD3 2B2B48 21E39A FFD166 FF5577",
    "F8F8FF 0D0D12 FFFFFF 3B2F76 FF2BD3 E0E0F5 17C964 FFC53D F31260",
    "000000 FFFFFF 000000 FFFFFF FF2BD3 FFFFFF 00FF88 FFD400 FF4D4D"),
  family("dracula", "Dracula", false,
    "282A36 F8F8F2 1E1F29 BD93F9 50FA7B 44475A 50FA7B FFB86C FF5555",
    "F8F8F2 282A36 FFFFFF 6D6A7F BD93F9 D9DAE0 2ECC71 FFB86C FF5555",
    "000000 FFFFFF 000000 FFFFFF FF79C6 FFFFFF 00FF88 FFD400 FF4D4D"),
  family("nord", "Nord", false,
    "2E3440 E5E9F0 3B4252 81A1C1 88C0D0 434C5E A3BE8C EBCB8B BF616A",
    "ECEFF4 2E3440 FFFFFF 4C566A 5E81AC D8DEE9 A3BE8C EBCB8B BF616A",
    "000000 FFFFFF 000000 FFFFFF 81A1C1 FFFFFF 00FF88 FFD400 FF4D4D"),
];

export function themeById(id) {
  return FAMILIES.find((f) => f.id === id) ?? null;
}

// Roles whose colour is also used for text, and the surfaces that text is drawn on.
export const TEXT_ROLES = ['text', 'muted', 'accent', 'success', 'warning', 'danger'];

export function textSurfaces(set) {
  return [set.background, set.surface, mix(set.accent, set.surface, 0.18), mix(set.warning, set.surface, 0.1)];
}

// Where text fields are drawn: on cards, and on the page itself (the header's search box).
export function fieldSurfaces(set) {
  return [set.surface, set.background];
}

// The colours the page draws with: the family's roles as given, a readable text shade of each
// text role, the label colour on accent fills, and a shade of the border that outlines text
// fields at 3:1 or more against what they sit on (WCAG 1.4.11).
export function paletteOf(set) {
  const palette = { ...set, onAccent: onColour(set.accent) };
  const surfaces = textSurfaces(set);
  for (const role of TEXT_ROLES) palette[`${role}Text`] = readableOn(set[role], surfaces);
  palette.fieldBorder = readableOn(set.border, fieldSurfaces(set), 3);
  return palette;
}

// The saved choice; on a first visit, the system's light or dark preference.
export function loadThemeChoice() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? 'null');
    if (saved && typeof saved.family === 'string' && VARIANTS.some((v) => v.id === saved.variant)) return saved;
  } catch {
    // A damaged entry falls back to the defaults below.
  }
  const light = globalThis.matchMedia?.('(prefers-color-scheme: light)').matches;
  return { family: DEFAULT_FAMILY, variant: light ? 'light' : 'dark' };
}

export function rememberThemeChoice(choice) {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(choice));
  } catch {
    // Private windows may refuse storage; the theme still applies for this visit.
  }
}

// An unknown family id is drawn as the default family, like the desktop program does.
export function applyTheme(choice) {
  const fam = themeById(choice.family) ?? themeById(DEFAULT_FAMILY);
  const variant = VARIANTS.some((v) => v.id === choice.variant) ? choice.variant : 'dark';
  const set = fam[variant];
  const palette = paletteOf(set);
  const root = document.documentElement;
  for (const role of ROLES) root.style.setProperty(`--c-${role}`, set[role]);
  for (const role of TEXT_ROLES) root.style.setProperty(`--t-${role}`, palette[`${role}Text`]);
  root.style.setProperty('--c-on-accent', palette.onAccent);
  root.style.setProperty('--c-field-border', palette.fieldBorder);
  const isLight = variant === 'light';
  root.style.setProperty('--font-stack', fam.font ?? 'system-ui, sans-serif');
  root.style.colorScheme = isLight ? 'light' : 'dark';
  root.dataset.family = fam.id;
  root.dataset.variant = variant;
  document.querySelector('meta[name="theme-color"]')?.setAttribute('content', set.background);
  return { family: choice.family, variant };
}
