/*
 * Turns each request into a state change at once and hands the reply back later. The function from
 * transport() starts answerLater(), whose respond() decodes the body into a FakeCall, logs it and
 * offers it to `intercept`; without a replacement, handle() works on the lines and devices. The
 * answer then waits out `latency` before it is returned or thrown. Devices refer to their line by
 * index, so lines are appended and emptied here but not removed. The transport holds a plain
 * pointer to the service, which must therefore stay in place until the last reply has arrived.
 */
#pragma once

// An in-memory stand-in for the hosted service behind an injected transport, for the table tests
// of the client's logic: it answers the line's calls the way the service does (one or more lines,
// devices keyed by token, paging, acknowledgements, the switch), records every request, and lets a
// test replace any answer or run code at the moment a request arrives.

#include "core/error.h"
#include "core/transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QUuid>
#include <functional>
#include <optional>
#include <qcoro/qcorotimer.h>

struct FakeCall {
    QString action;   // "create" for registration, else p_action
    QJsonObject data; // p_data, or the top-level body for "create"
    QString token;
    HttpRequest request;
};

struct FakeAnswer {
    std::optional<int> status = 200; // nullopt: not an HTTP response
    QByteArray body;
    // When set, answerLater() throws this and the status and body go unused.
    std::optional<OstrelError> transportError;

    static FakeAnswer json(int status, const QByteArray& body) { return {status, body, std::nullopt}; }
    static FakeAnswer message(int status, const QString& text) {
        return {status,
                QJsonDocument(QJsonObject{{QStringLiteral("message"), text}}).toJson(QJsonDocument::Compact),
                std::nullopt};
    }
    static FakeAnswer offline() {
        return {std::nullopt,
                {},
                OstrelError(QStringLiteral("QNetworkReply"), 1, QStringLiteral("Connection refused"))};
    }
};

class FakeService {
public:
    // `id` is parsed from the item's JSON for lookups. `receivedBy` is what acknowledgements
    // change and the manifest reports; the field of the same name inside `item` stays as it was
    // sent.
    struct StoredItem {
        QUuid id;
        QJsonObject item;
        QStringList receivedBy;
    };
    struct Line {
        // Raised by clear and reset. An upload must name the current value, so one prepared before
        // a clear is refused.
        qint64 generation = 0;
        // Raised by the calls that write to the line, even if a repeat changes nothing, such as a
        // second acknowledgement by the same device.
        int revision = 1;
        bool enabled = true;
        QList<StoredItem> items;
        QList<QUuid> deleted;
        QString realtimeTopic; // named in the manifest when set (a service with push)
    };
    struct Device {
        QUuid id;
        QString name;
        // An index rather than a pointer, because appending to `lines` can move its elements.
        int line = 0;
    };

    QList<Line> lines;
    QMap<QString, Device> devices; // by token
    QMap<QString, int> codes;      // pairing code -> line
    QList<FakeCall> calls;
    // Entries per manifest page. Must be at least 1: the `next` marker is taken from the page's
    // last entry.
    int pageSize = 100;

    // Runs first for every call; an answer replaces the service's own.
    std::function<std::optional<FakeAnswer>(const FakeCall&)> intercept;
    // How long the answer to a call takes to come back (none when unset). The answer itself is
    // decided when the call arrives, as the real service commits before it replies.
    std::function<std::chrono::milliseconds(const FakeCall&)> latency;

    Transport transport() {
        return [this](HttpRequest request) { return answerLater(this, std::move(request)); };
    }

    QStringList actions() const {
        QStringList out;
        for (const FakeCall& c : calls)
            out << c.action;
        return out;
    }
    int count(const QString& action) const { return int(actions().count(action)); }
    // The pointer leads into `calls`, so use it before another request is logged. Null when the
    // action was not called.
    const FakeCall* last(const QString& action) const {
        for (qsizetype i = calls.size() - 1; i >= 0; --i)
            if (calls[i].action == action)
                return &calls[i];
        return nullptr;
    }

    // A line with one registered device of another installation, for items that "arrive".
    Line& line(int i = 0) {
        // Grows the list up to the index asked for: line(2) on an empty service makes three lines.
        // The reference returned holds only until a line is appended.
        while (lines.size() <= i)
            lines.append(Line{});
        return lines[i];
    }
    // Puts the item straight on the line, past the generation and pause checks of an upload and
    // without looking for an item with the same id.
    void addItem(const QJsonObject& item, const QStringList& receivedBy = {}, int lineIndex = 0) {
        Line& l = line(lineIndex);
        l.items.append({QUuid::fromString(item.value(QStringLiteral("id")).toString()), item, receivedBy});
        ++l.revision;
    }
    static QJsonObject itemJson(const QUuid& id, const QString& text, double created, const QString& device) {
        return {{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                {QStringLiteral("text"), text},
                {QStringLiteral("created"), created},
                {QStringLiteral("device"), device},
                {QStringLiteral("uploaded"), false},
                {QStringLiteral("receivedBy"), QJsonArray()}};
    }

    // The order of the checks matters: registration comes before the token check because its token
    // is not known yet, and the actions that must work on a paused line come before the pause
    // check.
    FakeAnswer handle(const FakeCall& call) {
        if (call.action == u"create") {
            // The size before the append is the index of the device's own new line. That line is
            // added even when `adoptLine` sends the device elsewhere, and then has no device.
            Device d{QUuid::createUuid(), call.data.value(QStringLiteral("p_name")).toString(),
                     int(lines.size())};
            lines.append(Line{});
            if (adoptLine >= 0)
                d.line = adoptLine;
            devices.insert(call.token, d);
            return FakeAnswer::json(200, QJsonDocument(QJsonObject{{QStringLiteral("id"), uuid(d.id)},
                                                                   {QStringLiteral("name"), d.name}})
                                             .toJson(QJsonDocument::Compact));
        }
        if (!devices.contains(call.token))
            return FakeAnswer::message(401, QStringLiteral("Device not registered"));
        Device& me = devices[call.token];
        Line& l = lines[me.line];
        const QString a = call.action;
        const QJsonObject& p = call.data;
        if (a == u"ostrel_manifest") {
            qsizetype start = 0;
            if (p.contains(QStringLiteral("p_after"))) {
                const QUuid after = QUuid::fromString(p.value(QStringLiteral("p_after")).toString());
                // A page starts just after the item named by `p_after`; an id that is not on the
                // line starts again from the first item.
                for (qsizetype i = 0; i < l.items.size(); ++i)
                    if (l.items[i].id == after)
                        start = i + 1;
            }
            QJsonArray items;
            // With 250 items and pages of 100, pages start at 0, 100 and 200. The first two name
            // items 99 and 199 as `next`; the third ends at 250 and names none, which tells the
            // client to stop.
            const qsizetype end = std::min(l.items.size(), start + pageSize);
            for (qsizetype i = start; i < end; ++i)
                items.append(QJsonObject{
                    {QStringLiteral("id"), uuid(l.items[i].id)},
                    {QStringLiteral("receivedBy"), QJsonArray::fromStringList(l.items[i].receivedBy)}});
            QJsonArray deleted;
            for (const QUuid& id : l.deleted)
                deleted.append(uuid(id));
            QJsonObject m{{QStringLiteral("generation"), l.generation},
                          {QStringLiteral("deleted"), deleted},
                          {QStringLiteral("revision"), QString::number(l.revision)},
                          {QStringLiteral("items"), items},
                          {QStringLiteral("enabled"), l.enabled}};
            if (end < l.items.size())
                m.insert(QStringLiteral("next"), uuid(l.items[end - 1].id));
            if (!l.realtimeTopic.isEmpty())
                m.insert(QStringLiteral("realtimeTopic"), l.realtimeTopic);
            return ok(QJsonDocument(m).toJson(QJsonDocument::Compact));
        }
        if (a == u"ostrel_set_sync_enabled") {
            l.enabled = p.value(QStringLiteral("p_enabled")).toBool();
            ++l.revision;
            return ok(l.enabled ? "true" : "false");
        }
        if (a == u"devices") {
            QJsonArray list;
            for (auto it = devices.cbegin(); it != devices.cend(); ++it)
                if (it->line == me.line)
                    list.append(QJsonObject{{QStringLiteral("id"), uuid(it->id)},
                                            {QStringLiteral("name"), it->name},
                                            {QStringLiteral("current"), it.key() == call.token}});
            return ok(QJsonDocument(list).toJson(QJsonDocument::Compact));
        }
        if (a == u"invite") {
            const QString code = QStringLiteral("CODE%1").arg(codes.size() + 1);
            codes.insert(code, me.line);
            return ok(
                QJsonDocument(QJsonObject{{QStringLiteral("code"), code}}).toJson(QJsonDocument::Compact));
        }
        if (a == u"join") {
            const QString code = p.value(QStringLiteral("code")).toString();
            if (!codes.contains(code))
                return FakeAnswer::message(404, QStringLiteral("Pairing code not found or expired"));
            // Taking the code out makes it good for one join. The device changes lines, while the
            // items of its former line stay there.
            me.line = codes.take(code);
            return ok("{}");
        }
        if (a == u"disconnect") {
            const QUuid id = QUuid::fromString(p.value(QStringLiteral("id")).toString());
            for (auto it = devices.begin(); it != devices.end(); ++it)
                if (it->id == id && it->line == me.line) {
                    // Return straight after erasing, since the iterator is no longer valid. A
                    // device may remove itself; its token then gets 401.
                    devices.erase(it);
                    return ok("{}");
                }
            return FakeAnswer::message(404, QStringLiteral("No such device"));
        }
        if (a == u"clear" || a == u"reset") {
            // Copied because a reset erases the caller's own record too, after which `me` must not
            // be read.
            const int lineIndex = me.line;
            l.items.clear();
            l.deleted.clear();
            ++l.generation;
            ++l.revision;
            if (a == u"reset")
                for (auto it = devices.begin(); it != devices.end();)
                    it = it->line == lineIndex ? devices.erase(it) : std::next(it);
            return ok("{}");
        }
        // The id is recorded as deleted even if no item had it, and the generation stays, so
        // uploads of other items are still accepted.
        if (a == u"delete") {
            const QUuid id = QUuid::fromString(p.value(QStringLiteral("id")).toString());
            l.items.removeIf([&](const StoredItem& s) { return s.id == id; });
            l.deleted.append(id);
            ++l.revision;
            return ok("{}");
        }
        // Uploads, fetches and acknowledgements stop here while the line is paused; the manifest,
        // the switch and deletion have already been handled above.
        if (!l.enabled)
            return FakeAnswer::message(423, QStringLiteral("Sync is paused on every device"));
        if (a == u"ostrel_put") {
            // A missing generation reads as -1 and cannot match, as the count starts at 0. After
            // one clear the line is at 1, and an upload still carrying 0 gets 409.
            if (p.value(QStringLiteral("generation")).toInteger(-1) != l.generation)
                return FakeAnswer::message(
                    409, QStringLiteral("The shared history was cleared on another device."));
            const QJsonObject item = p.value(QStringLiteral("p_item")).toObject();
            const QUuid id = QUuid::fromString(item.value(QStringLiteral("id")).toString());
            bool found = false;
            for (StoredItem& s : l.items)
                if (s.id == id) {
                    // A repeated upload replaces the content but keeps the item's place and
                    // receipts, so a retry after a lost reply makes no second item.
                    s.item = item;
                    found = true;
                }
            if (!found)
                l.items.append({id, item, {}});
            ++l.revision;
            // An empty body, unlike the "{}" other actions return.
            return ok({});
        }
        if (a == u"ostrel_fetch_item") {
            const QUuid id = QUuid::fromString(p.value(QStringLiteral("p_id")).toString());
            QJsonArray out;
            for (const StoredItem& s : l.items)
                if (s.id == id)
                    out.append(s.item);
            // An unknown id gives an empty array with status 200, not an error.
            return ok(QJsonDocument(out).toJson(QJsonDocument::Compact));
        }
        if (a == u"ostrel_ack") {
            const QUuid id = QUuid::fromString(p.value(QStringLiteral("p_id")).toString());
            // The label comes from the request, not from the registered device's name, and is
            // added once per item.
            for (StoredItem& s : l.items)
                if (s.id == id && !s.receivedBy.contains(p.value(QStringLiteral("p_device")).toString()))
                    s.receivedBy << p.value(QStringLiteral("p_device")).toString();
            ++l.revision;
            return ok({});
        }
        return FakeAnswer::message(400, QStringLiteral("Unknown action"));
    }

    // Every device, present and future, on one line.
    void shareLine(int index = 0) {
        line(index);
        for (Device& d : devices)
            d.line = index;
        // The loop above moves the devices already registered; this catches later ones.
        adoptLine = index;
    }

    // New registrations join this line instead of a line of their own (-1: their own).
    int adoptLine = -1;

private:
    static QString uuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
    static FakeAnswer ok(const QByteArray& body) { return FakeAnswer::json(200, body); }

    FakeAnswer respond(const HttpRequest& request) {
        FakeCall call;
        call.request = request;
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        call.token = body.value(QStringLiteral("p_token")).toString();
        // Registration is told apart by its URL and has its fields at the top level; other calls
        // name a `p_action` and nest their fields in `p_data`.
        if (request.url.path().endsWith(u"/ostrel_public_create")) {
            call.action = QStringLiteral("create");
            call.data = body;
        } else {
            call.action = body.value(QStringLiteral("p_action")).toString();
            call.data = body.value(QStringLiteral("p_data")).toObject();
        }
        // Logged before `intercept` runs, so replaced calls are counted too. A replaced call does
        // not reach handle() and changes nothing by itself; to imitate a lost reply, an
        // interceptor can call handle() and then return offline().
        calls.append(call);
        if (intercept)
            if (auto answer = intercept(call))
                return *answer;
        return handle(call);
    }

    // Answers on a later turn of the event loop, as a network would.
    static QCoro::Task<HttpReply> answerLater(FakeService* self, HttpRequest request) {
        const FakeAnswer answer = self->respond(request);
        // Worked out before the wait, while the last logged call is still this one. Unequal waits
        // can bring replies back out of order, though their effects were applied in order of
        // arrival.
        const std::chrono::milliseconds wait =
            self->latency ? self->latency(self->calls.last()) : std::chrono::milliseconds(0);
        co_await QCoro::sleepFor(wait);
        if (answer.transportError)
            throw *answer.transportError;
        co_return HttpReply{answer.status, answer.body};
    }
};
