#pragma once

class Inbox;
class RealtimeClient;

// Keeps `client` on `inbox`'s line: it subscribes to the topic the inbox learnt from the manifest
// (none: no socket), a pushed change runs a pass (coalesced with one running), and so does each
// new subscription, for what changed while the socket was down. The inbox's own loop goes on as the
// fallback. Both must live as long as the other.
void followLine(Inbox& inbox, RealtimeClient& client);
