#pragma once

// Fakes of the platform pieces, for tests of what sits above them: they record what they were
// asked and answer what the test set.

#include "platform/clipboard.h"
#include "platform/widgetcenter.h"

#include <QList>

class FakeClipboard final : public PlatformClipboard {
public:
    void write(const PasteboardContent& content) override { written.append(content); }
    ClipboardContent read() const override {
        ++reads;
        return content;
    }

    QList<PasteboardContent> written;
    ClipboardContent content; // what read() answers
    mutable int reads = 0;
};

class FakeWidgetCenter final : public WidgetCenter {
public:
    void reloadAllTimelines() override { ++reloads; }
    int reloads = 0;
};
