/*
 * Joins an inbox and a realtime client by signals: topics go to the client, and requests for a
 * pass come back.
 */
#include "realtime/follow.h"

#include "core/inbox.h"
#include "realtime/realtimeclient.h"

void followLine(Inbox& inbox, RealtimeClient& client) {
    // The connection below hears only later changes.
    client.setTopic(inbox.realtimeTopic());
    QObject::connect(&inbox, &Inbox::realtimeTopicChanged, &client,
                     [&inbox, &client] { client.setTopic(inbox.realtimeTopic()); });
    QObject::connect(&client, &RealtimeClient::changed, &inbox, &Inbox::requestPass);
    QObject::connect(&client, &RealtimeClient::subscribedChanged, &inbox, [&inbox](bool subscribed) {
        if (subscribed)
            inbox.requestPass();
    });
}
