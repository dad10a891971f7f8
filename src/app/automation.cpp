/*
 * Answers requests from another process with plain text about the widgets on screen, without
 * changing any of them. A request arrives as a list of words: "automation", a verb, usually a
 * widget name, and for some verbs one more word. The verb decides whether hidden widgets count,
 * the name is turned into a sorted list of matches, and the single-widget verbs use its first
 * entry. Results go out with exit code 0 on the output side, failures with code 1 and one line on
 * the error side. Everything depends on one environment variable, which is read again at each
 * check.
 */
#include "app/automation.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <algorithm>
#include <tuple>

namespace {

// NAME, or "ANCESTOR/NAME" for the one inside a named ancestor (the panel's composer and the inbox
// window's share their children's names). Visible ones first, then by their places on the screen.
QList<QWidget*> named(const QString& path) {
    // split gives at least one part, so takeLast always has something to take, and a plain NAME
    // leaves no ancestors to check.
    QStringList parts = path.split(u'/');
    const QString name = parts.takeLast();
    QList<QWidget*> found;
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() != name)
            continue;
        bool inside = true;
        // The climb starts again at the widget's own parent for each ancestor, so the ancestors
        // may enclose it in any order and at any depth. parentWidget also crosses window borders,
        // so a dialog's children count as inside the window that owns the dialog.
        for (const QString& ancestor : parts) {
            QWidget* up = w->parentWidget();
            while (up && up->objectName() != ancestor)
                up = up->parentWidget();
            inside = inside && up;
        }
        if (inside)
            found << w;
    }
    // allWidgets has no defined order, so without this sort the first match could differ between
    // runs. false sorts before true, which puts visible widgets first. A visible one at y 300
    // comes before a hidden one at y 10, and at equal y the smaller x wins.
    std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapToGlobal(QPoint()), pb = b->mapToGlobal(QPoint());
        return std::make_tuple(!a->isVisible(), pa.y(), pa.x()) <
               std::make_tuple(!b->isVisible(), pb.y(), pb.x());
    });
    return found;
}

QList<QWidget*> visibleNamed(const QString& path) {
    QList<QWidget*> found = named(path);
    found.erase(std::remove_if(found.begin(), found.end(), [](QWidget* w) { return !w->isVisible(); }),
                found.end());
    return found;
}

QString text(const QVariant& value) {
    // Byte arrays and lists are tested before the general conversion because Qt can convert them
    // to a string as well. Bytes are reported by size alone, so five bytes read as "bytes:5". A
    // valid value with no string form gives its type name in angle brackets, and an invalid one
    // gives an empty string.
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("bytes:%1").arg(value.toByteArray().size());
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u'|');
    if (value.canConvert<QString>())
        return value.toString();
    return value.isValid() ? QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName())) : QString();
}

QString geometry(const QWidget* w) {
    const QPoint origin = w->mapToGlobal(QPoint());
    return QStringLiteral("%1 %2 %3 %4").arg(origin.x()).arg(origin.y()).arg(w->width()).arg(w->height());
}

QString rows(const QAbstractItemView* view) {
    QString out;
    const QAbstractItemModel* model = view->model();
    if (!model)
        return out;
    const QHash<int, QByteArray> roles = model->roleNames();
    for (int row = 0; row < model->rowCount(); ++row) {
        QJsonObject object;
        const QModelIndex index = model->index(row, 0);
        // Only column 0 of the top-level rows is read. Each value passes through text(), so
        // numbers and booleans appear as JSON strings. Compact JSON escapes line breaks inside
        // values, which keeps one row to one line.
        for (auto it = roles.cbegin(); it != roles.cend(); ++it)
            object.insert(QString::fromUtf8(it.value()), text(model->data(index, it.key())));
        out += QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
    }
    return out;
}

LocalLine::Reply fail(const QString& why) {
    return LocalLine::Reply{1, {}, (why + u'\n').toUtf8()};
}

} // namespace

namespace Automation {

bool enabled() {
    return qEnvironmentVariable("OSTREL_AUTOMATION") == u"1";
}

std::optional<std::chrono::milliseconds> syncPeriod() {
    if (!enabled())
        return std::nullopt;
    bool number = false;
    // An unset or non-numeric variable leaves number false. 499 is refused and 500 is accepted.
    const qint64 ms = qEnvironmentVariable("OSTREL_AUTOMATION_SYNC_PERIOD_MS").toLongLong(&number);
    if (!number || ms < 500)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

bool handles(const QStringList& arguments) {
    return enabled() && arguments.value(0) == u"automation";
}

LocalLine::Reply answer(const QStringList& arguments) {
    // value() gives an empty string for a missing word, so a short request falls through to an
    // error reply instead of reading past the end of the list.
    const QString verb = arguments.value(1);
    if (verb == u"windows") {
        QString out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                out += QStringLiteral("%1 %2 %3\n")
                           .arg(w->objectName().isEmpty() ? QStringLiteral("-") : w->objectName(),
                                QString::fromLatin1(w->metaObject()->className()), geometry(w));
        return LocalLine::Reply{0, out.toUtf8(), {}};
    }
    const QString name = arguments.value(2);
    // Geometry and texts are of what shows; a property or the rows may be read of a hidden one.
    const bool shown = verb == u"geometry" || verb == u"texts";
    const QList<QWidget*> found = shown ? visibleNamed(name) : named(name);
    // Handled before the check for no match: texts of a name that nothing visible has is an empty
    // answer with code 0, not a failure. A caller can use that to see that something has gone.
    if (verb == u"texts") {
        QString out;
        for (QWidget* w : found)
            out += text(w->property("text")) + u'\n';
        return LocalLine::Reply{0, out.toUtf8(), {}};
    }
    if (found.isEmpty())
        return fail(QStringLiteral("no %1widget is named %2")
                        .arg(shown ? QStringLiteral("visible ") : QString(), name));
    QWidget* w = found.first();
    if (verb == u"geometry")
        return LocalLine::Reply{0, geometry(w).toUtf8(), {}};
    // A property the widget does not have reads as an invalid value, so the reply is empty with
    // code 0. With the wrong number of words the test fails and the request ends at the
    // unknown-request reply below.
    if (verb == u"property" && arguments.size() == 4)
        return LocalLine::Reply{0, text(w->property(arguments.at(3).toUtf8().constData())).toUtf8(), {}};
    if (verb == u"row" && arguments.size() == 4) {
        auto* view = qobject_cast<QAbstractItemView*>(w);
        bool number = false;
        const int row = arguments.at(3).toInt(&number);
        if (!view || !view->model() || !number || row < 0 || row >= view->model()->rowCount())
            return fail(QStringLiteral("%1 has no row %2").arg(name, arguments.at(3)));
        // visualRect is relative to the viewport, not to the view, whose frame or header would
        // shift the result. With the viewport at (100, 200) on the screen, a row at (0, 40) is
        // reported at (100, 240).
        const QRect r = view->visualRect(view->model()->index(row, 0));
        const QPoint origin = view->viewport()->mapToGlobal(r.topLeft());
        return LocalLine::Reply{0,
                                QStringLiteral("%1 %2 %3 %4")
                                    .arg(origin.x())
                                    .arg(origin.y())
                                    .arg(r.width())
                                    .arg(r.height())
                                    .toUtf8(),
                                {}};
    }
    if (verb == u"rows") {
        if (auto* view = qobject_cast<QAbstractItemView*>(w))
            return LocalLine::Reply{0, rows(view).toUtf8(), {}};
        return fail(QStringLiteral("%1 is not an item view").arg(name));
    }
    return fail(QStringLiteral("unknown automation request: %1").arg(arguments.mid(1).join(u' ')));
}

} // namespace Automation
