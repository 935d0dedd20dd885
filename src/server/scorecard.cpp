#include "scorecard.h"

#include "common/atomic_file.h"
#include "idea_files.h"

#include <QRegularExpression>

#include <stdexcept>

namespace murvel {
namespace {

// Replaces each whole match by its first group + `suffix`. The value is inserted as it stands:
// QString::replace would read "\1" in it as a back-reference. Only the rest of the line is taken,
// so a label with an empty value never swallows the lines after it.
QString replaceRestOfLine(const QString &text, const QRegularExpression &re, const QString &suffix)
{
    QString out;
    qsizetype copied = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(copied, m.capturedStart(0) - copied);
        out += m.captured(1) + suffix;
        copied = m.capturedEnd(0);
    }
    out += QStringView(text).sliced(copied);
    return out;
}

QString valueText(const Json &value)
{
    if (value.is_string())
        return qstr(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return qstr(value.dump());
}

} // namespace

QString approvedText(const QString &text)
{
    static const QRegularExpression kStatus(QStringLiteral("(\\*\\*Status:\\*\\*)[^\\r\\n]*"));
    return replaceRestOfLine(text, kStatus, QStringLiteral(" Approved"));
}

QString scoredText(const QString &text, const Json &body)
{
    static const struct
    {
        const char *criterion;
        const char *key;
    } kCriteria[] = {{"Ease to Create", "ease"},
                     {"Profitability", "profitability"},
                     {"Personal Want", "personal_want"},
                     {"Viral Potential", "viral"},
                     {"Utility", "utility"}};
    QString result = text;
    for (const auto &c : kCriteria) {
        const auto it = body.find(c.key);
        if (it == body.end() || it->is_null())
            continue;
        const QRegularExpression line(QStringLiteral("(\\*\\s+\\*\\*")
                                      + QRegularExpression::escape(QLatin1String(c.criterion))
                                      + QStringLiteral(":\\*\\*)[^\\r\\n]*"));
        result = replaceRestOfLine(result, line, QLatin1Char(' ') + valueText(*it));
    }
    return result;
}

void _updateScorecard(const QString &file, const Json &body)
{
    const auto text = readUtf8Text(file);
    if (!text)
        throw std::runtime_error(("Cannot read " + file).toStdString());
    writeFileAtomic(file, scoredText(*text, body).toUtf8());
}

} // namespace murvel
