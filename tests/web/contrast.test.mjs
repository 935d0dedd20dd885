// Every text colour the dashboard draws with reaches WCAG AA (4.5:1) on every surface it is drawn
// on, and text-field borders 3:1 against their card and the page, in every family and variant,
// while the families' own colours stay as given.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { contrast, onColour, readableOn } from '../../web/js/contrast.js';
import { FAMILIES, ROLES, TEXT_ROLES, VARIANTS, fieldSurfaces, paletteOf, textSurfaces } from '../../web/js/themes.js';

test('contrast follows the WCAG formula', () => {
  assert.equal(contrast('#000000', '#FFFFFF').toFixed(2), '21.00');
  assert.equal(contrast('#777777', '#FFFFFF').toFixed(2), '4.48');
  assert.equal(contrast('#FFFF00', '#FFFF00'), 1);
  assert.equal(onColour('#FFD400'), '#000000');
  assert.equal(onColour('#0000FF'), '#FFFFFF');
  assert.equal(readableOn('#00FF66', ['#0B0F0B']), '#00FF66', 'a colour that already reads stays as it is');
  assert.ok(contrast(readableOn('#FFC107', ['#FFFFFF']), '#FFFFFF') >= 4.5);
});

test('every family x variant x text role reads on every surface', () => {
  const failures = [];
  let pairs = 0;
  for (const family of FAMILIES) {
    for (const { id: variant } of VARIANTS) {
      const set = family[variant];
      const palette = paletteOf(set);
      for (const role of ROLES) assert.equal(palette[role], set[role], `${family.id} ${variant} ${role} keeps the family's colour`);
      const check = (what, fg, bg, needed = 4.5) => {
        pairs++;
        const ratio = contrast(fg, bg);
        if (ratio < needed) failures.push(`${family.id}/${variant}: ${what} ${fg} on ${bg} is ${ratio.toFixed(2)}:1`);
      };
      for (const role of TEXT_ROLES) {
        for (const surface of textSurfaces(set)) check(`${role} text`, palette[`${role}Text`], surface);
      }
      check('label on accent fill', palette.onAccent, set.accent);
      // A text field's outline is what shows where to type: 3:1 against its card and the page.
      for (const surface of fieldSurfaces(set)) check('text field border', palette.fieldBorder, surface, 3);
    }
  }
  assert.equal(pairs, FAMILIES.length * VARIANTS.length * (TEXT_ROLES.length * 4 + 1 + 2));
  assert.deepEqual(failures, []);
});
