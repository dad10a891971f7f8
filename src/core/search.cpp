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
    return out.toCaseFolded();
}

bool contains(const QString& text, const QString& foldedNeedle) {
    if (foldedNeedle.isEmpty())
        return true;
    return folded(text).contains(foldedNeedle);
}

} // namespace OstrelSearch
