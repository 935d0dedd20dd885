#pragma once
#include "app/shell/app_theme.h"

#include <QString>
#include <vector>

namespace murvel::app {

enum class ThemeVariant { dark, light, highContrast };

// One named family with its three colour sets; `mono` families draw text in the mono stack.
struct ThemeFamily
{
    QString id;
    QString name;
    ColorSet dark, light, highContrast;
    bool mono = false;

    const ColorSet &colors(ThemeVariant variant) const;
};

// The thirteen families in the order of the settings screen's chips.
const std::vector<ThemeFamily> &themeFamilies();
// The family of that id (exact case); null when there is none.
const ThemeFamily *themeById(const QString &id);
// The family to draw: that id's, else "cyberpunk".
const ThemeFamily &familyOrDefault(const QString &id);

QString variantName(ThemeVariant variant);
// "dark", "light" or "highContrast"; anything else reads as dark.
ThemeVariant variantFromName(const QString &name);

} // namespace murvel::app
