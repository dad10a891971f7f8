#pragma once

#include "core/error.h"
#include "core/transport.h"

// No network: every request fails at once.
inline Transport offlineTransport() {
    return [](HttpRequest) -> QCoro::Task<HttpReply> {
        throw OstrelError(QStringLiteral("QNetworkReply"), 99, QStringLiteral("The network is unreachable."));
        co_return HttpReply{};
    };
}
