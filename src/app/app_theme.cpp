/*
 * Holds the program's current colour set, font choices and UI scale, and keeps the user's choices
 * in the client's INI settings file. The constructor starts from the default colour set and, when
 * a client state is attached, restores the stored values. Each setter writes its own key. Family
 * and variant changes rebuild the colours through apply; font and scale changes only emit changed.
 */
#include "app_theme.h"

#include "client/client_state.h"
#include "companion.h"
#include "theme_families.h"

#include <QFontDatabase>
#include <QSettings>

namespace murvel::app {

ColorSet cyberpunkDark()
{
    return ColorSet{QColor(0x0B0B16), QColor(0xEDEDFB), QColor(0x131326), QColor(0xB3A6FF), QColor(0xFF2BD3),
                    QColor(0x2B2B48), QColor(0x21E39A), QColor(0xFFD166), QColor(0xFF5577)};
}

// Without an attached client state nothing is restored and m_settingsFile stays empty, so later
// choices are kept in memory only.
AppTheme::AppTheme(QObject *parent) : QObject(parent), m_colors(cyberpunkDark())
{
    if (client::ClientState *state = Companion::state())
        restore(state->settings().settingsFile());
}

namespace {

constexpr const char *kFamilyKey = "themeFamily";
constexpr const char *kVariantKey = "themeVariant";
constexpr const char *kDyslexiaKey = "dyslexiaFont";
constexpr const char *kScaleKey = "uiScale";
const QString kMonoStack = QStringLiteral("'JetBrains Mono','IBM Plex Mono',ui-monospace,Menlo,Consolas,monospace");

} // namespace

void AppTheme::restore(const QString &settingsFile)
{
    m_settingsFile = settingsFile;
    const QSettings stored(settingsFile, QSettings::IniFormat);
    // The current member values serve as defaults, so a missing key keeps what the object already
    // holds.
    m_familyId = stored.value(QLatin1String(kFamilyKey), m_familyId).toString();
    // The round trip through variantFromName and variantName turns any stored text into a
    // recognised variant name.
    m_variant = variantName(variantFromName(stored.value(QLatin1String(kVariantKey), m_variant).toString()));
    m_dyslexiaFont = stored.value(QLatin1String(kDyslexiaKey), m_dyslexiaFont).toBool();
    bool ok = false;
    const qreal scale = stored.value(QLatin1String(kScaleKey), m_uiScale).toReal(&ok);
    // A non-numeric, zero or negative stored scale falls back to 1.0; for example, "abc" or "-2"
    // both give 1.0.
    m_uiScale = ok && scale > 0 ? scale : 1.0;
    apply();
}

void AppTheme::store(const char *key, const QVariant &value) const
{
    if (m_settingsFile.isEmpty())
        return;
    QSettings stored(m_settingsFile, QSettings::IniFormat);
    stored.setValue(QLatin1String(key), value);
    // Writes the value to the file before returning.
    stored.sync();
}

void AppTheme::apply()
{
    // An unknown family id gets the colours of the family familyOrDefault falls back to.
    m_colors = familyOrDefault(m_familyId).colors(variantFromName(m_variant));
    emit changed();
}

QString AppTheme::fontFamily() const
{
    if (m_dyslexiaFont)
        return QStringLiteral("Atkinson Hyperlegible");
    // The dyslexia font overrides the family's mono stack. An empty string leaves a non-mono
    // family on the default font.
    return familyOrDefault(m_familyId).mono ? kMonoStack : QString();
}

QVariantList AppTheme::families() const
{
    QVariantList list;
    // The preview swatches always use each family's dark colours, whatever variant is current.
    for (const ThemeFamily &family : themeFamilies())
        list << QVariantMap{{QStringLiteral("id"), family.id}, {QStringLiteral("name"), family.name},
                            {QStringLiteral("background"), family.dark.background}, {QStringLiteral("accent"), family.dark.accent}};
    return list;
}

void AppTheme::setFamily(const QString &id)
{
    // The id is stored unchecked; familyOrDefault deals with unknown ids when the colours are
    // built.
    m_familyId = id;
    store(kFamilyKey, id);
    apply();
}

void AppTheme::setVariant(const QString &variant)
{
    m_variant = variantName(variantFromName(variant));
    store(kVariantKey, m_variant);
    apply();
}

void AppTheme::setDyslexiaFont(bool on)
{
    m_dyslexiaFont = on;
    store(kDyslexiaKey, on);
    emit changed();
}

QString AppTheme::monoFamily() const
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QString AppTheme::iconFamily() const
{
    return QStringLiteral("Material Icons");
}

void AppTheme::setColors(const ColorSet &colors)
{
    m_colors = colors;
    emit changed();
}

void AppTheme::setUiScale(qreal scale)
{
    // The scale is stored unchecked here; only restore rejects values that are not positive.
    m_uiScale = scale;
    store(kScaleKey, scale);
    emit changed();
}

bool loadIconFont()
{
    // The static means the font is added once per process, and later calls return the first
    // result.
    static const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    return id >= 0;
}

} // namespace murvel::app
