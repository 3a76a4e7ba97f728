// The connection's states and the reconnect: ImSetConnectionCallback,
// ImSetReconnect. Either one turned on makes a running heartbeat watch for a
// silent server (MessageDispatch::watchSilence).
#include "imService/ConnectionKeeper.h"
#include "imService/connectionCallback.h"
#include "imService/engineState.h"
#include "imService/hostOptions.h"
#include "imService/qalImCmd.h"
#include "notify/MessageDispatch.h"
#include "qal_im_json.h"

namespace {

void watchForSilenceWhenWanted() {
    messageDispatch().watchSilence(connectionCallback().isSet() ||
                                   hostOptions().reconnect().enabled);
}

}  // namespace

QAL_IM_API void ImSetConnectionCallback(ImConnectionCallback callback, void* context) {
    connectionCallback().set(callback, context);
    watchForSilenceWhenWanted();
}

QAL_IM_API int ImSetReconnect(int enabled, int max_delay_ms) {
    if (enabled != 0 && enabled != 1) return 1;
    hostOptions().setReconnect({enabled == 1, max_delay_ms});
    if (EngineUse engine; engine) engine->connection().reconnectChanged();
    watchForSilenceWhenWanted();
    return 0;
}
