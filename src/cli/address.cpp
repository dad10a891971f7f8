/*
 * Turns the words of a command into one item or device. Both lookups bring the words and each id
 * to one form and return at once on a full id. Otherwise they gather the partial matches and
 * accept them only when there is exactly one. The result points into the caller's list, so that
 * list must outlive it unchanged; a null result comes with text in `error`, which must not be
 * null.
 */
#include "cli/address.h"

namespace {
// Ids compare without braces and in upper case, as `list` and `devices` print them.
QString normalized(QString id) {
    // " {3f2a-" becomes "3F2A-". Dashes stay, so typed ones must stand where the printed id has
    // them.
    id = id.trimmed().toUpper();
    if (id.startsWith(u'{'))
        id.remove(0, 1);
    if (id.endsWith(u'}'))
        id.chop(1);
    return id;
}

template <typename T, typename Describe>
QString candidates(const QList<const T*>& matches, Describe describe) {
    QStringList lines;
    for (const T* m : matches)
        lines << QStringLiteral("  ") + describe(*m);
    return lines.join(u'\n');
}
} // namespace

namespace CliAddress {

bool couldNameItem(const QString& words) {
    // Exact and in lower case: "Latest" falls through to the digit test and fails at its L.
    if (words == u"latest")
        return true;
    const QString id = normalized(words);
    // Words such as "{}" have nothing left once the braces are gone.
    if (id.isEmpty())
        return false;
    for (QChar c : id)
        if (!(c.isDigit() || (c >= u'A' && c <= u'F') || c == u'-'))
            return false;
    return true;
}

const OstrelItem* item(const QList<OstrelItem>& items, const QString& words, QString* error) {
    if (words.trimmed().isEmpty()) {
        *error = QStringLiteral("no item named: give an id, the beginning of one, or latest");
        return nullptr;
    }
    if (words == u"latest") {
        // The newest is found by date, not by position; of items with equal dates the first in the
        // list wins, as the comparison is strict.
        const OstrelItem* newest = nullptr;
        for (const OstrelItem& i : items)
            if (!newest || i.created > newest->created)
                newest = &i;
        if (!newest)
            *error = QStringLiteral("the history is empty: there is no latest item");
        return newest;
    }
    const QString prefix = normalized(words);
    QList<const OstrelItem*> matches;
    for (const OstrelItem& i : items) {
        const QString id = OstrelJson::uuidString(i.id).toUpper();
        if (id == prefix)
            return &i;
        if (id.startsWith(prefix))
            matches << &i;
    }
    if (matches.size() == 1)
        return matches.first();
    const auto describe = [](const OstrelItem& i) -> QString {
        // Each candidate shows only the first line of its text, cut to 60 characters, to keep one
        // line per item.
        const QString text = i.text.section(u'\n', 0, 0);
        return OstrelJson::uuidString(i.id) + u'\t' + text.left(60);
    };
    if (matches.isEmpty())
        *error = QStringLiteral("no item %1 in the history (`ostrel list` shows the ids)").arg(words);
    else
        *error = QStringLiteral("%1 is the beginning of more than one item's id:\n").arg(words) +
                 candidates(matches, describe);
    return nullptr;
}

const OstrelDevice* device(const QList<OstrelDevice>& devices, const QString& words, QString* error) {
    const QString prefix = normalized(words);
    QList<const OstrelDevice*> byId, byName;
    for (const OstrelDevice& d : devices) {
        const QString id = OstrelJson::uuidString(d.id).toUpper();
        // Every string starts with an empty one, so without the empty test blank words would match
        // all devices by id. A full id wins even over a device whose name equals the words.
        if (!prefix.isEmpty() && id == prefix)
            return &d;
        if (!prefix.isEmpty() && id.startsWith(prefix))
            byId << &d;
        // Names are compared with the words as typed, so case, braces and spaces count here.
        if (d.name == words)
            byName << &d;
    }
    // A name is what a person sees; it wins over an id prefix that happens to match as well.
    const QList<const OstrelDevice*>& matches = byName.isEmpty() ? byId : byName;
    // Two devices of the same name stay ambiguous even if the words also begin just one id,
    // because the id matches are then set aside.
    if (matches.size() == 1)
        return matches.first();
    const auto describe = [](const OstrelDevice& d) -> QString {
        return OstrelJson::uuidString(d.id) + u'\t' + d.name;
    };
    if (matches.isEmpty()) {
        // With no match there is nothing to narrow down, so the message lists every device.
        QList<const OstrelDevice*> all;
        for (const OstrelDevice& d : devices)
            all << &d;
        *error = QStringLiteral("no device %1 on this line; the devices are:\n").arg(words) +
                 candidates(all, describe);
    } else {
        *error = QStringLiteral("%1 names more than one device; give its id:\n").arg(words) +
                 candidates(matches, describe);
    }
    return nullptr;
}

} // namespace CliAddress
