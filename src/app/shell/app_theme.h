#pragma once
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantAnimation>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace murvel::app {

// One colour set of a theme family: the nine roles every screen draws with.
struct ColorSet
{
    QColor background, text, surface, muted, accent, border, success, warning, danger;
};

// The default family and variant ("cyberpunk", dark).
ColorSet cyberpunkDark();

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double contrastRatio(const QColor &a, const QColor &b);
QColor readableColor(const QColor &ink, const QColor &ground, double ratio = 4.5);

// Each role `t` of the way from `from` to `to` (0..1).
ColorSet mixColors(const ColorSet &from, const ColorSet &to, qreal t);

// The colour roles and fonts of the whole program; no screen uses a colour literal.
class AppTheme : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor text READ text NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor muted READ muted NOTIFY colorsChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY colorsChanged)
    Q_PROPERTY(QColor border READ border NOTIFY colorsChanged)
    Q_PROPERTY(QColor success READ success NOTIFY colorsChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY colorsChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY colorsChanged)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    Q_PROPERTY(qreal uiScale READ uiScale NOTIFY changed)
    Q_PROPERTY(QString familyId READ familyId NOTIFY changed)
    Q_PROPERTY(QString variant READ variant NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool dyslexiaFont READ dyslexiaFont NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)
    Q_PROPERTY(QVariantList families READ families CONSTANT)
public:
    explicit AppTheme(QObject *parent = nullptr);

    QColor background() const { return m_colors.background; }
    QColor text() const { return m_colors.text; }
    QColor surface() const { return m_colors.surface; }
    QColor muted() const { return m_colors.muted; }
    QColor accent() const { return m_colors.accent; }
    QColor border() const { return m_colors.border; }
    QColor success() const { return m_colors.success; }
    QColor warning() const { return m_colors.warning; }
    QColor danger() const { return m_colors.danger; }
    QString monoFamily() const;
    QString iconFamily() const;
    qreal uiScale() const { return m_uiScale; }

    QString familyId() const { return m_familyId; }
    QString variant() const { return m_variant; }
    // Dark and high-contrast variants draw on dark backgrounds.
    bool dark() const { return m_variant != QLatin1String("light"); }
    bool dyslexiaFont() const { return m_dyslexiaFont; }
    // The reading font when chosen, else the family's font (empty: the platform's).
    QString fontFamily() const;
    // "id", "name", "background" and "accent" (of the dark set) of every family, in chip order.
    QVariantList families() const;

    void setColors(const ColorSet &colors);
    // Each choice is drawn at once and kept in the client settings for the next start.
    Q_INVOKABLE void setUiScale(qreal scale);
    Q_INVOKABLE void setFamily(const QString &id);
    Q_INVOKABLE void setVariant(const QString &variant);
    Q_INVOKABLE void setDyslexiaFont(bool on);
    // `ink` moved towards black on a light `ground` (white on a dark one) just far enough to be
    // read on it (contrast 4.5:1); colours that already are stay as they are.
    Q_INVOKABLE QColor readable(const QColor &ink, const QColor &ground) const;

    // The kept choices of that settings file (none: the defaults), drawn at once.
    void restore(const QString &settingsFile);

    // How long the colours take to move to a new theme; tests set 0 or drive the animation.
    static void setColorFadeMs(int ms);
    QVariantAnimation &colorFade() { return m_fade; }

signals:
    void changed();
    void colorsChanged();

private:
    void apply();
    void fadeTo(const ColorSet &target);
    void store(const char *key, const QVariant &value) const;

    ColorSet m_colors;
    ColorSet m_fadeFrom, m_fadeTarget;
    QVariantAnimation m_fade;
    qreal m_uiScale = 1.0;
    QString m_familyId = QStringLiteral("cyberpunk");
    QString m_variant = QStringLiteral("dark");
    bool m_dyslexiaFont = false;
    QString m_settingsFile;
};

// Adds the bundled fonts (icons, reading font, mono face) to the application; false when one of
// them cannot be loaded.
bool loadBundledFonts();

} // namespace murvel::app
