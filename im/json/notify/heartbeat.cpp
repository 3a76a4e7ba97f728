/*
 * Forwards both calls to the one receiver, building it on first use.
 */
#include "notify/heartbeat.h"

#include "notify/MessageDispatch.h"

int startHeartbeat() {
    return messageDispatch().startHeartbeat();
}

void stopHeartbeat() {
    messageDispatch().stopHeartbeat();
}
