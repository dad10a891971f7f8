#pragma once

// Fakes of the platform pieces, for tests of what sits above them: they record what they were
// asked and answer what the test set.

#include "fakedisplaygamma.h"
#include "fakesystemvolume.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "platform/softbrightness.h"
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

// The monitor controls' pieces: no displays unless the test lists some in `gamma`, and a volume path
// that only records.
struct FakeMonitors {
    FakeDisplayGamma gamma;
    SoftBrightness brightness{gamma};
    FakeSystemVolume volume;
    // These beside `clipboard`.
    Platform platform(PlatformClipboard& clipboard) { return {clipboard, brightness, volume}; }
};
