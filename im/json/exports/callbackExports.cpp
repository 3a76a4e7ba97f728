// Registration of the host callbacks on the engine; ignored while no engine
// exists. A null pointer unregisters.
#include <atomic>

#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "qal_im_json.h"

namespace {

// The member pointer picks which callback slot of the engine is set, so every export below shares
// this one path.
template <class Callback>
void registerOn(std::atomic<Callback> qalImNotify::*member, Callback callback) {
    // The engine use lasts until the end of the if statement, covering the store. Release order
    // lets a thread that loads the pointer with acquire also see what the host wrote before
    // registering.
    if (EngineUse engine; engine) (*engine.*member).store(callback, std::memory_order_release);
}

}  // namespace

// Without an engine the callback is dropped and, as nothing is returned, the host isn't told; it
// has to register after start-up.
QAL_IM_API void RegisterKickOutCallback(ImKickOutCallback callback) {
    registerOn(&qalImNotify::kickOutCallback_, callback);
}

QAL_IM_API void RegisterHeartBeatCallback(ImHeartBeatCallback callback) {
    registerOn(&qalImNotify::heartBeatCallback_, callback);
}

QAL_IM_API void RegisterLogoutCallback(ImLogoutCallback callback) {
    registerOn(&qalImNotify::logoutCallback_, callback);
}

QAL_IM_API void RegisterTlsConnectCallback(ImTlsConnectCallback callback) {
    registerOn(&qalImNotify::tlsConnectCallback_, callback);
}

QAL_IM_API void RegisterMulitDeviceOptCallback(ImMultiDeviceOptCallback callback) {
    registerOn(&qalImNotify::multiDeviceOptCallback_, callback);
}

QAL_IM_API void RegisterGeneralNotifyCallback(ImGeneralNotifyCallback callback) {
    registerOn(&qalImNotify::generalNotifyCallback_, callback);
}
