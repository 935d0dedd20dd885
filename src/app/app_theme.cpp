#include "app_theme.h"

#include <QFontDatabase>

namespace murvel::app {

ColorSet cyberpunkDark()
{
    return ColorSet{QColor(0x0B0B16), QColor(0xEDEDFB), QColor(0x131326), QColor(0xB3A6FF), QColor(0xFF2BD3),
                    QColor(0x2B2B48), QColor(0x21E39A), QColor(0xFFD166), QColor(0xFF5577)};
}

AppTheme::AppTheme(QObject *parent) : QObject(parent), m_colors(cyberpunkDark()) {}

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
    m_uiScale = scale;
    emit changed();
}

bool loadIconFont()
{
    static const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    return id >= 0;
}

} // namespace murvel::app
