/*
 * Pure functions with no state that turn the sync state, the connection flag and the queue counts
 * into indicator texts and colours, banner texts, a layout choice and the mapping between the
 * bottom bar and screens.
 */
#include "app/companion/companion_labels.h"

namespace murvel::app {
namespace {

// For example, ("Connected", 3) gives "Connected (3 pending)".
QString withPending(const QString &word, int pending)
{
    return word + QStringLiteral(" (") + QString::number(pending) + QStringLiteral(" pending)");
}

QString actionsText(int count, const QString &tail)
{
    // A zero or negative count gives an empty string; 1 gives the singular "action".
    if (count <= 0)
        return {};
    return QString::number(count) + (count == 1 ? QStringLiteral(" action") : QStringLiteral(" actions")) + tail;
}

} // namespace

bool usesDesktopLayout(double width)
{
    return width > 840.0;
}

IndicatorLabel connectionIndicator(const QString &syncState, bool connected, int pending)
{
    // "syncing" is checked first, so it wins even while connected.
    if (syncState == QLatin1String("syncing"))
        return {QStringLiteral("Syncing..."), QStringLiteral("warning")};
    // A "synced" state counts as connected even when the flag is false.
    if (connected || syncState == QLatin1String("synced"))
        return {pending < 1 ? QStringLiteral("Connected") : withPending(QStringLiteral("Connected"), pending),
                QStringLiteral("success")};
    if (syncState == QLatin1String("offline"))
        return {pending < 1 ? QStringLiteral("Offline (cached)") : withPending(QStringLiteral("Offline"), pending),
                QStringLiteral("warning")};
    return {pending < 1 ? QStringLiteral("Disconnected") : withPending(QStringLiteral("Disconnected"), pending),
            QStringLiteral("danger")};
}

MiniDotLabel miniConnectionDot(const QString &syncState, bool connected, int pending)
{
    static const QColor amber(0xFFC107), green(0x4CAF50), red(0xF44336);
    if (syncState == QLatin1String("syncing"))
        return {QStringLiteral("Syncing..."), amber};
    if (connected)
        return {pending < 1 ? QStringLiteral("Connected") : withPending(QStringLiteral("Connected"), pending), green};
    // Unlike the side panel, a disconnected dot with pending actions says "Offline (n pending)".
    return {pending < 1 ? QStringLiteral("Disconnected") : withPending(QStringLiteral("Offline"), pending), red};
}

QString pendingBannerText(int pending)
{
    return actionsText(pending, QStringLiteral(" waiting to sync"));
}

QString deadBannerText(int dead)
{
    return actionsText(dead, QStringLiteral(" could not be delivered"));
}

int bottomIndexForScreen(int screen)
{
    // Screens 1 to 4 map to indices 0 to 3; any other screen, such as the dashboard, maps to 0.
    return screen >= 1 && screen <= 4 ? screen - 1 : 0;
}

int screenForBottomIndex(int index)
{
    // Indices 0 to 3 map back to screens 1 to 4; an index out of that range gives screen 1.
    return index >= 0 && index <= 3 ? index + 1 : 1;
}

} // namespace murvel::app
