#include "core/search.h"

namespace OstrelSearch {

QString folded(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_Enclosing:
            break;
        default:
            out += c;
        }
    }
    // Qt folds one character to one; the sharp s folds to two, so that "strasse" finds "Straße".
    return out.toCaseFolded().replace(u'ß', QStringLiteral("ss"));
}

bool contains(const QString& text, const QString& foldedNeedle) {
    if (foldedNeedle.isEmpty())
        return true;
    return folded(text).contains(foldedNeedle);
}

QList<Match> matches(const QString& text, const QString& foldedNeedle) {
    if (foldedNeedle.isEmpty() || text.isEmpty())
        return {};
    // The folded text, one code point of the original at a time, with where each folded
    // character came from and where its code point ends. ASCII folds to its lower case.
    QString out;
    QList<qsizetype> from, to;
    out.reserve(text.size());
    from.reserve(text.size());
    to.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        if (n == 1 && text[i].unicode() < 0x80) {
            out += text[i].toLower();
            from << i;
            to << i + 1;
        } else {
            const QString piece = folded(text.mid(i, n));
            for (const QChar c : piece) {
                out += c;
                from << i;
                to << i + n;
            }
            // A mark that folds to nothing belongs to the letter before it.
            if (piece.isEmpty() && !to.isEmpty())
                to.last() = i + n;
        }
        i += n;
    }
    QList<Match> found;
    for (qsizetype at = out.indexOf(foldedNeedle); at >= 0;
         at = out.indexOf(foldedNeedle, at + foldedNeedle.size())) {
        const qsizetype start = from[at];
        const qsizetype end = to[at + foldedNeedle.size() - 1];
        // One original character folding into several (ß, ﬁ) can end one match and start the next.
        if (!found.isEmpty() && start < found.last().start + found.last().length)
            continue;
        found.append({start, end - start});
    }
    return found;
}

} // namespace OstrelSearch
