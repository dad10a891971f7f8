#pragma once

// The fixture of the sync table tests: settings that point at a fake service on a checked https
// host, a storage folder of its own, and an Inbox that talks only to the fake.

#include "core/historystore.h"
#include "core/inbox.h"
#include "fakeservice.h"
#include "testsupport.h"

#include <QTest>
#include <memory>
#include <variant>

// QCoro::waitFor does not carry exceptions out: catch them inside and hand them over as a value.
template <typename T> QCoro::Task<std::variant<T, OstrelError>> catching(QCoro::Task<T> task) {
    try {
        T value = co_await task;
        co_return value;
    } catch (const OstrelError& e) {
        co_return e;
    }
}

template <typename T> std::variant<T, OstrelError> outcome(QCoro::Task<T> task) {
    return QCoro::waitFor(catching(std::move(task)));
}

template <typename T> const OstrelError* failure(const std::variant<T, OstrelError>& v) {
    return std::get_if<OstrelError>(&v);
}

struct SyncFixture {
    // The settings point at the fake's host; tests may change them before make().
    explicit SyncFixture(const QString& label = QStringLiteral("Mac")) {
        storage = std::make_unique<TempStorage>();
        OstrelSettings& s = storage->settings;
        s.serviceURL = QStringLiteral("https://line.example.test");
        s.serviceDomain = QStringLiteral("example.test");
        s.publishableKey = QStringLiteral("sb_publishable_test0000000000000000000000000000");
        s.deviceLabel = label;
    }

    Inbox& make() {
        inbox.reset();
        inbox = std::make_unique<Inbox>(storage->settings, false, service.transport());
        return *inbox;
    }
    Inbox& registered() {
        Inbox& in = make();
        QCoro::waitFor(in.ensureService());
        return in;
    }
    // One pass, then what it wrote has landed (the writer thread's work), for checks of the folder.
    void pass() {
        QCoro::waitFor(inbox->syncNow());
        inbox->waitForWrites();
    }

    // An item saved on this computer, straight into the history as save() leaves it.
    OstrelItem local(const QString& text, double created) {
        OstrelItem item = makeItem(text, created, storage->settings.deviceLabel);
        storage->put(HistoryStore::pendingFile(item.id), item.toJson());
        return item;
    }

    const OstrelItem* find(const QUuid& id) const {
        for (const OstrelItem& item : inbox->entries())
            if (item.id == id)
                return &item;
        return nullptr;
    }

    FakeService service;
    std::unique_ptr<TempStorage> storage;
    std::unique_ptr<Inbox> inbox;
};
