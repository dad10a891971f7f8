#pragma once

#include "app/commandhost.h"
#include "app/ostreldelegate.h"
#include "core/files.h"
#include "core/settings.h"
#include "platform/singleinstance.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Inbox;
class PlatformClipboard;
class WidgetCenter;

// The model's requests to the desktop: copies go to `clipboard`, every write of the storage folder
// reaches running widgets through `widgets`. Both outlive `inbox`'s use of them.
void connectToDesktop(Inbox& inbox, PlatformClipboard& clipboard, WidgetCenter& widgets);

// One running OstrelMac: the storage folder's writer lock, the delegate, and the local line that
// takes second launches and `ostrel` commands. main() makes one; tests make their own.
class OstrelRuntime {
public:
    enum class Outcome { Running, HandedOver, Failed };

    // Works on the storage folder `settings` name; the views work with `platform`, which outlives
    // the runtime.
    OstrelRuntime(OstrelSettings settings, const Platform& platform);
    ~OstrelRuntime();

    // Hands `arguments` to an instance already running on this storage folder, or becomes the
    // instance: takes the lock, makes the model with `makeInbox` and launches. `error` says why
    // it failed.
    Outcome start(const QStringList& arguments, const std::function<Inbox*()>& makeInbox,
                  const OstrelDelegate::HotKeyFactory& hotKeys = {}, QString* error = nullptr);

    OstrelDelegate* delegate() const { return m_delegate.get(); }
    // Where commands handed over by `ostrel` announce their writes; set before start().
    void setWidgets(WidgetCenter* widgets) { m_widgets = widgets; }

private:
    const OstrelSettings m_settings;
    const Platform m_platform;
    std::optional<FolderLock> m_lock;
    std::unique_ptr<OstrelDelegate> m_delegate;
    std::unique_ptr<CommandHost> m_host;
    std::unique_ptr<SingleInstance> m_instance;
    WidgetCenter* m_widgets = nullptr;
};
