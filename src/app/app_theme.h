#pragma once
#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace murvel::app {

// One colour set of a theme family: the nine roles every screen draws with.
struct ColorSet
{
    QColor background, text, surface, muted, accent, border, success, warning, danger;
};

// The default family and variant ("cyberpunk", dark).
ColorSet cyberpunkDark();

// The colour roles and fonts of the whole program; no screen uses a colour literal.
class AppTheme : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor muted READ muted NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QColor danger READ danger NOTIFY changed)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    Q_PROPERTY(qreal uiScale READ uiScale NOTIFY changed)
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

    void setColors(const ColorSet &colors);
    void setUiScale(qreal scale);

signals:
    void changed();

private:
    ColorSet m_colors;
    qreal m_uiScale = 1.0;
};

// Adds the bundled icon font to the application; false when it cannot be loaded.
bool loadIconFont();

} // namespace murvel::app
