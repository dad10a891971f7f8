// Saves items in a loop until killed; prints each item's id once save() has returned.

#include "core/error.h"
#include "core/inbox.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The storage folder comes from the environment the test gives this process.
    Inbox inbox(OstrelSettings::fromEnvironment(), false, [](HttpRequest) -> QCoro::Task<HttpReply> {
        throw OstrelError(QStringLiteral("QNetworkReply"), 99, QStringLiteral("offline"));
        co_return HttpReply{};
    });
    const QString filler(20000, u'x');
    for (int i = 0;; ++i) {
        const auto id =
            inbox.saveItem(QStringLiteral("item %1 ").arg(i) + filler, std::nullopt, std::nullopt);
        if (!id) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(inbox.errorText()));
            return 1;
        }
        std::printf("%s\n", OstrelJson::uuidBytes(*id).constData());
        std::fflush(stdout);
    }
}
