#include "cli/report.h"

namespace {
// Where the error says that no service is set up: how a source checkout points at its own.
void setupHint(CliIo io) {
    io.err << "ostrel: for the local service of a source checkout: eval \"$(scripts/service env)\"\n";
}
} // namespace

namespace CliReport {

int exitStatus(const Inbox& inbox) {
    // A device the line no longer knows has no error to show, only a status: it is no success.
    if (inbox.needsPairing() || inbox.errorKind() == Inbox::ErrorKind::keyRefused)
        return CliExit::needsPairing;
    return inbox.error() ? CliExit::failed : CliExit::done;
}

int exitStatus(const OstrelError& e) {
    if (e.domain == OstrelError::configurationDomain)
        return CliExit::needsPairing;
    if (e.domain == OstrelError::serviceDomain && e.code == 401)
        return CliExit::needsPairing;
    return CliExit::failed;
}

int printState(const Inbox& inbox, CliIo io) {
    io.out << inbox.status() << '\n';
    if (inbox.error())
        io.out << *inbox.error() << '\n';
    if (inbox.errorKind() == Inbox::ErrorKind::notSetUp)
        setupHint(io);
    return exitStatus(inbox);
}

int reportOnStderr(const Inbox& inbox, CliIo io, bool withStatus) {
    if (withStatus)
        io.err << "ostrel: " << inbox.status() << '\n';
    if (inbox.error())
        io.err << "ostrel: " << *inbox.error() << '\n';
    if (inbox.errorKind() == Inbox::ErrorKind::notSetUp)
        setupHint(io);
    return exitStatus(inbox);
}

int reportError(const OstrelError& e, CliIo io) {
    if (e.domain == OstrelError::serviceDomain && e.code == 401)
        io.err << "ostrel: this device was disconnected from the line: pair it again (`ostrel join CODE`)\n";
    else
        io.err << "ostrel: " << e.description << '\n';
    if (e.domain == OstrelError::setupDomain && e.code == OstrelError::setupMissing)
        setupHint(io);
    return exitStatus(e);
}

} // namespace CliReport
