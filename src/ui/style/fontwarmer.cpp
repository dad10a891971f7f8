#include "ui/style/fontwarmer.h"

#include "ui/style/style.h"

#include <fontconfig/fontconfig.h>

FontWarmer::FontWarmer()
    : m_thread([ready = m_ready.get_future()]() mutable {
          FcInit(); // Qt's own call later finds it done
          if (!ready.get())
              return; // the program ends without an application
          // QFontDatabase is thread-safe; its list of families is the process's, not this thread's.
          OstrelStyle::displayFamily();
      }) {}

FontWarmer::~FontWarmer() {
    if (!m_told)
        m_ready.set_value(false);
    finish();
}

void FontWarmer::applicationReady() {
    m_told = true;
    m_ready.set_value(true);
}

void FontWarmer::finish() {
    if (m_thread.joinable())
        m_thread.join();
}
