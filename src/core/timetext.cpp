#include "core/timetext.h"

#include <QList>

namespace TimeText {

namespace {
// One piece of a format: a run of one pattern letter, a quoted literal (quotes included), or a
// run of other characters (separators, spaces).
struct Piece {
    enum Kind { Field, Quoted, Other } kind;
    QString text;
};

QList<Piece> pieces(const QString& format) {
    QList<Piece> out;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        qsizetype j = i + 1;
        Piece::Kind kind = Piece::Other;
        if (c == u'\'') {
            kind = Piece::Quoted;
            // '' inside a literal is a quote; the literal ends at a lone quote (or the end).
            while (j < format.size()) {
                if (format[j] == u'\'') {
                    if (j + 1 < format.size() && format[j + 1] == u'\'') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
        } else if (c.isLetter()) {
            kind = Piece::Field;
            while (j < format.size() && format[j] == c)
                ++j;
        } else {
            while (j < format.size() && format[j] != u'\'' && !format[j].isLetter())
                ++j;
        }
        out.append(Piece{kind, format.mid(i, j - i)});
        i = j;
    }
    return out;
}

bool isSeconds(const Piece& p) {
    return p.kind == Piece::Field && (p.text.front() == u's' || p.text.front() == u'z');
}
} // namespace

QString withoutSeconds(const QString& format) {
    QList<Piece> list = pieces(format);
    for (qsizetype i = 0; i < list.size();) {
        if (!isSeconds(list[i])) {
            ++i;
            continue;
        }
        qsizetype from = i, to = i + 1;
        // A unit written after the seconds ("ss 's'", "ss'秒'") goes with them.
        if (to < list.size() && list[to].kind == Piece::Quoted)
            ++to;
        else if (to + 1 < list.size() && list[to].kind == Piece::Other && list[to].text.trimmed().isEmpty() &&
                 list[to + 1].kind == Piece::Quoted && list[to + 1].text.size() <= 4)
            to += 2;
        // So does the separator before them (":ss", ".ss", ",zzz"), or, when they lead, the one after.
        if (from > 0 && list[from - 1].kind == Piece::Other)
            --from;
        else if (from == 0 && to < list.size() && list[to].kind == Piece::Other)
            ++to;
        list.remove(from, to - from);
        i = from;
    }
    // A separator left before a field the seconds preceded ("HH:mm:ss AP" keeps " AP").
    QString out;
    for (const Piece& p : list)
        out += p.text;
    return out.trimmed();
}

QString shortTime(const QTime& time, const QLocale& locale) {
    // Every card paints its time: the format is taken apart once per locale format, not per paint.
    thread_local QString lastFormat, lastWithout;
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    if (format != lastFormat) {
        lastWithout = withoutSeconds(format);
        lastFormat = format;
    }
    return locale.toString(time, lastWithout);
}

} // namespace TimeText
