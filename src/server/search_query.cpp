#include "search_query.h"

#include "common/bad_request.h"

#include <QStringList>

namespace murvel {
namespace {

struct Term
{
    QString text;
    bool prefix = false;
};

bool hasWordCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            return true;
    }
    return false;
}

// Control characters (NUL included) mean nothing to a search; they become blanks.
QString withoutControls(const QString &text)
{
    QString clean = text;
    for (QChar &c : clean) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    }
    return clean;
}

// Splits into words and quoted phrases. A quote left open runs to the end of the text, as if
// it had been closed there.
QList<Term> splitTerms(const QString &text)
{
    QList<Term> terms;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        Term term;
        if (text[i] == QLatin1Char('"')) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
            const qsizetype end = close < 0 ? n : close;
            term.text = text.mid(i + 1, end - i - 1);
            i = close < 0 ? n : close + 1;
            if (i < n && text[i] == QLatin1Char('*')) {
                term.prefix = true;
                ++i;
            }
        } else {
            qsizetype end = i;
            while (end < n && !text[end].isSpace() && text[end] != QLatin1Char('"'))
                ++end;
            term.text = text.mid(i, end - i);
            i = end;
            if (term.text.endsWith(QLatin1Char('*'))) {
                while (term.text.endsWith(QLatin1Char('*')))
                    term.text.chop(1);
                if (term.text.isEmpty())
                    throw BadRequest(QStringLiteral("A \"*\" marks a prefix: put it right after a word, as in \"kett*\""));
                term.prefix = true;
            }
        }
        terms.append(term);
    }
    return terms;
}

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

int significantLength(const QString &text)
{
    int count = 0;
    for (const QChar c : text) {
        if (!c.isSpace() && c != QLatin1Char('"') && c != QLatin1Char('*'))
            ++count;
    }
    return count;
}

} // namespace

std::optional<QString> buildSearchQuery(const QString &text)
{
    const QString clean = withoutControls(text);
    if (significantLength(clean) <= 1) {
        const QString trimmed = clean.trimmed();
        if (!trimmed.isEmpty() && trimmed.count(QLatin1Char('*')) == trimmed.size())
            throw BadRequest(QStringLiteral("A \"*\" alone matches nothing: put it right after a word, as in \"kett*\""));
        return std::nullopt;
    }
    QStringList parts;
    for (const Term &term : splitTerms(clean)) {
        // Punctuation alone gives the tokenizer no word; such a term would match nothing.
        if (!hasWordCharacter(term.text))
            continue;
        // A one-letter prefix would walk a large share of the index for little meaning: it is a word.
        const bool prefix = term.prefix && significantLength(term.text) >= 2;
        parts.append(quoted(term.text) + (prefix ? QStringLiteral("*") : QString()));
    }
    if (parts.isEmpty())
        throw BadRequest(QStringLiteral("Nothing to search for: use words, numbers or \"quoted phrases\""));
    if (parts.size() > kMaxSearchTerms)
        throw BadRequest(QStringLiteral("Too many words: a search takes at most %1").arg(kMaxSearchTerms));
    return parts.join(QLatin1Char(' '));
}

} // namespace murvel
