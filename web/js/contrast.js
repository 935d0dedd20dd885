// WCAG contrast between sRGB colours, and readable shades derived from a theme's colours: the
// families keep their colours for fills and borders, text drawn in a role's colour uses a shade
// of it that reaches 4.5:1 on every surface it appears on.

function channels(hex) {
  const value = hex.replace('#', '');
  return [0, 2, 4].map((i) => parseInt(value.slice(i, i + 2), 16));
}

function toHex(rgb) {
  return `#${rgb.map((c) => Math.round(Math.min(255, Math.max(0, c))).toString(16).padStart(2, '0')).join('').toUpperCase()}`;
}

export function luminance(hex) {
  const [r, g, b] = channels(hex).map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// `share` of colour a over colour b, like CSS color-mix(in srgb, a share, b).
export function mix(a, b, share) {
  const ca = channels(a);
  const cb = channels(b);
  return toHex(ca.map((c, i) => c * share + cb[i] * (1 - share)));
}

// Black or white, whichever reads better on the fill.
export function onColour(fill) {
  return contrast(fill, '#000000') >= contrast(fill, '#FFFFFF') ? '#000000' : '#FFFFFF';
}

// The colour itself when it already reaches `target` on every background, else the nearest shade
// towards white (dark backgrounds) or black (light ones) that does.
export function readableOn(colour, backgrounds, target = 4.5) {
  const enough = (c) => backgrounds.every((bg) => contrast(c, bg) >= target);
  if (enough(colour)) return colour;
  const darkBackgrounds = backgrounds.reduce((sum, bg) => sum + luminance(bg), 0) / backgrounds.length < 0.18;
  const towards = darkBackgrounds ? '#FFFFFF' : '#000000';
  for (let step = 1; step <= 50; step++) {
    const shade = mix(towards, colour, step / 50);
    if (enough(shade)) return shade;
  }
  return towards;
}
