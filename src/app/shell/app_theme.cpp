/*
 * Keeps the program's colour roles and font choices, restores them from the client settings INI
 * file and writes each change back. Family and variant changes go through apply and fadeTo. A
 * QVariantAnimation runs from 0 to 1, and each tick mixes every role from the colours drawn at the
 * start to the target set. setColors stops any fade and jumps straight to its colours. Free
 * helpers compute relative luminance and contrast ratio, and readableColor moves ink in steps
 * until it passes a ratio.
 */
#include "app/shell/app_theme.h"

#include "client/client_state.h"
#include "app/companion/companion.h"
#include "app/shell/theme_families.h"

#include <QFontDatabase>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace murvel::app {

ColorSet cyberpunkDark()
{
    return ColorSet{QColor(0x0B0B16), QColor(0xEDEDFB), QColor(0x131326), QColor(0xB3A6FF), QColor(0xFF2BD3),
                    QColor(0x2B2B48), QColor(0x21E39A), QColor(0xFFD166), QColor(0xFF5577)};
}

namespace {

// Shared by every AppTheme. A value of 0 or less makes fadeTo change the colours at once.
int &colorFadeMs()
{
    static int ms = 200;
    return ms;
}

// Straight per-channel interpolation of the RGB and alpha floats. For example, black to white at t
// = 0.5 gives (0.5, 0.5, 0.5).
QColor mixColor(const QColor &from, const QColor &to, qreal t)
{
    const auto channel = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

constexpr const char *kFamilyKey = "themeFamily";
constexpr const char *kVariantKey = "themeVariant";
constexpr const char *kDyslexiaKey = "dyslexiaFont";
constexpr const char *kScaleKey = "uiScale";
const QString kReadingFamily = QStringLiteral("Atkinson Hyperlegible");
const QString kMonoFamily = QStringLiteral("JetBrains Mono");

// Each sRGB channel is linearised (values up to 0.03928 divided by 12.92, the rest raised to the
// power 2.4), then weighted 0.2126/0.7152/0.0722. The weights sum to 1, so white gives 1 and black
// gives 0.
double luminance(const QColor &color)
{
    const auto linear = [](float c) { return c <= 0.03928f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 added to both sides keeps black from dividing by zero. White on black gives 1.05 /
    // 0.05 = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColor(const QColor &ink, const QColor &ground, double ratio)
{
    // Grounds with luminance above 0.18 push the ink towards black, darker grounds towards white.
    const QColor away = luminance(ground) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    QColor result = ink;
    // At most 20 steps of 5% each, always mixed from the original ink, stopping at the first mix
    // that reaches the ratio. Ink that is already readable is returned unchanged. At step 20 the
    // result is pure black or white, even if that still falls short.
    for (int step = 1; step <= 20 && contrastRatio(result, ground) < ratio; ++step)
        result = mixColor(ink, away, step / 20.0);
    return result;
}

QColor AppTheme::readable(const QColor &ink, const QColor &ground) const { return readableColor(ink, ground); }

ColorSet mixColors(const ColorSet &from, const ColorSet &to, qreal t)
{
    return ColorSet{mixColor(from.background, to.background, t), mixColor(from.text, to.text, t),
                    mixColor(from.surface, to.surface, t),       mixColor(from.muted, to.muted, t),
                    mixColor(from.accent, to.accent, t),         mixColor(from.border, to.border, t),
                    mixColor(from.success, to.success, t),       mixColor(from.warning, to.warning, t),
                    mixColor(from.danger, to.danger, t)};
}

AppTheme::AppTheme(QObject *parent) : QObject(parent), m_colors(cyberpunkDark())
{
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    // Every tick recomputes from the two stored ends, so m_colors never drifts through repeated
    // mixing.
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_colors = mixColors(m_fadeFrom, m_fadeTarget, value.toReal());
        emit colorsChanged();
    });
    // Without companion state nothing is restored and m_settingsFile stays empty, so store writes
    // nothing.
    if (client::ClientState *state = Companion::state())
        restore(state->settings().settingsFile());
}

void AppTheme::setColorFadeMs(int ms) { colorFadeMs() = ms; }

void AppTheme::restore(const QString &settingsFile)
{
    m_settingsFile = settingsFile;
    const QSettings stored(settingsFile, QSettings::IniFormat);
    m_familyId = stored.value(QLatin1String(kFamilyKey), m_familyId).toString();
    // Passing the stored name through variantFromName and back leaves m_variant as one of the
    // names variantName produces.
    m_variant = variantName(variantFromName(stored.value(QLatin1String(kVariantKey), m_variant).toString()));
    m_dyslexiaFont = stored.value(QLatin1String(kDyslexiaKey), m_dyslexiaFont).toBool();
    bool ok = false;
    const qreal scale = stored.value(QLatin1String(kScaleKey), m_uiScale).toReal(&ok);
    // A stored scale that is not a number, or not above zero, falls back to 1.0.
    m_uiScale = ok && scale > 0 ? scale : 1.0;
    // Restoring jumps straight to the colours instead of fading.
    setColors(familyOrDefault(m_familyId).colors(variantFromName(m_variant)));
    emit changed();
}

void AppTheme::store(const char *key, const QVariant &value) const
{
    if (m_settingsFile.isEmpty())
        return;
    QSettings stored(m_settingsFile, QSettings::IniFormat);
    stored.setValue(QLatin1String(key), value);
    // Writes the value to disk before the call returns.
    stored.sync();
}

void AppTheme::apply()
{
    fadeTo(familyOrDefault(m_familyId).colors(variantFromName(m_variant)));
    emit changed();
}

void AppTheme::fadeTo(const ColorSet &target)
{
    m_fade.stop();
    if (colorFadeMs() <= 0) {
        setColors(target);
        return;
    }
    // From what is drawn now, so a change during a fade carries on from where it is.
    m_fadeFrom = m_colors;
    m_fadeTarget = target;
    m_fade.setDuration(colorFadeMs());
    m_fade.start();
}

QString AppTheme::fontFamily() const
{
    if (m_dyslexiaFont)
        return kReadingFamily;
    return familyOrDefault(m_familyId).mono ? kMonoFamily : QString();
}

QVariantList AppTheme::families() const
{
    QVariantList list;
    for (const ThemeFamily &family : themeFamilies())
        list << QVariantMap{{QStringLiteral("id"), family.id}, {QStringLiteral("name"), family.name},
                            {QStringLiteral("background"), family.dark.background}, {QStringLiteral("accent"), family.dark.accent}};
    return list;
}

void AppTheme::setFamily(const QString &id)
{
    m_familyId = id;
    store(kFamilyKey, id);
    apply();
}

void AppTheme::setVariant(const QString &variant)
{
    // Normalised the same way as in restore before it is stored.
    m_variant = variantName(variantFromName(variant));
    store(kVariantKey, m_variant);
    apply();
}

void AppTheme::setDyslexiaFont(bool on)
{
    m_dyslexiaFont = on;
    store(kDyslexiaKey, on);
    // Only the font depends on this choice, so colorsChanged is not emitted.
    emit changed();
}

QString AppTheme::monoFamily() const
{
    return kMonoFamily;
}

QString AppTheme::iconFamily() const
{
    return QStringLiteral("Material Icons");
}

void AppTheme::setColors(const ColorSet &colors)
{
    // Stopping the fade first keeps a pending tick from overwriting these colours.
    m_fade.stop();
    m_colors = colors;
    emit colorsChanged();
}

void AppTheme::setUiScale(qreal scale)
{
    // Stored as given. Only restore rejects a scale that is not above zero.
    m_uiScale = scale;
    store(kScaleKey, scale);
    emit changed();
}

bool loadBundledFonts()
{
    // The lambda runs once per process, and later calls return its first result.
    static const bool loaded = [] {
        bool all = true;
        for (const char *file : {"MaterialIcons-Regular.ttf", "AtkinsonHyperlegible-400-normal.woff",
                                 "AtkinsonHyperlegible-400-italic.woff", "AtkinsonHyperlegible-700-normal.woff",
                                 "AtkinsonHyperlegible-700-italic.woff", "JetBrainsMono-Regular.ttf",
                                 "JetBrainsMono-Bold.ttf", "JetBrainsMono-Italic.ttf"})
            all = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(file)) >= 0 && all;
        return all;
    }();
    return loaded;
}

} // namespace murvel::app
