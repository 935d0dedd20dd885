#pragma once
#include <QColor>
#include <QString>

namespace murvel::app {

// The shell's rules that do not depend on drawing: which layout a width gets, what the
// connection indicators say, and how the bottom bar maps to the screens.

// Above 840 logical pixels the side panel stays open; 840 itself is the narrow layout.
bool usesDesktopLayout(double width);

// Text and colour role ("success", "warning", "danger") of the side panel's indicator.
struct IndicatorLabel
{
    QString text;
    QString role;
};
IndicatorLabel connectionIndicator(const QString &syncState, bool connected, int pending);

// The top bar's dot: it looks only at the connection, with fixed colours.
struct MiniDotLabel
{
    QString text;
    QColor color;
};
MiniDotLabel miniConnectionDot(const QString &syncState, bool connected, int pending);

// "3 actions waiting to sync"; empty for none.
QString pendingBannerText(int pending);
// "2 actions could not be delivered"; empty for none.
QString deadBannerText(int dead);

// The bottom bar offers Drafts, Capture, Sync (the jobs) and Settings; the dashboard has none and
// highlights the first.
int bottomIndexForScreen(int screen);
int screenForBottomIndex(int index);

} // namespace murvel::app
