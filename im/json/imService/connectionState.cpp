// What the receiver's news tells the engine's connection keeper
// (ConnectionKeeper.h): logouts, kick-outs and lost connections. The
// connects, logins, logouts and kick-outs of the host are told where they are
// made (connectExport.cpp, loginExport.cpp, connectionCommands.cpp).
#include "imService/qalImCmd.h"
#include "imservice/Service.h"
#include "notify/eventTable.h"

void qalImCmd::emitEvent(int kind, const immessage::BaseMessage& message) {
    // Before the host's callback, which may log in anew.
    if (kind == kLogoutEventKind || kind == kKickOutEventKind) connection_.sessionEnded();
    qalImNotify::emitEvent(kind, message);
}

void qalImCmd::linkLost(const imservice::LinkLoss& loss) {
    connection_.lost(loss);
}
