// The process-wide operations: each one goes to the backend in use.
//
// The backend is held by a shared pointer so that a call in progress keeps
// its backend alive while UseBackend installs another; the service's lock is
// never held while a backend works (a SendAndWait may take 30 seconds, and a
// receiver may call back into the service).
#include "imservice/Service.h"

#include <mutex>
#include <utility>

#include "ErrorCategories.h"
#include "ServiceLog.h"
#include "imservice/NetworkBackend.h"

namespace imservice {
namespace {

struct ServiceState {
    // The log and the I/O thread's error categories are made first, so they
    // outlive the state (static objects go in the reverse order of their
    // making) and the backend's shut-down at unload still reaches them,
    // whoever makes the state first.
    ServiceState() {
        (void)servicelog::enabled(immessage::LogLevel::Critical);
        makeErrorCategories();
    }

    std::mutex mutex;
    std::shared_ptr<Backend> backend;  // made on first use
    MessageCallback* receiver = nullptr;
};

ServiceState& state() {
    static ServiceState instance;
    return instance;
}

// Caller holds s.mutex.
std::shared_ptr<Backend>& backendLocked(ServiceState& s) {
    if (!s.backend) {
        s.backend = std::make_shared<NetworkBackend>();
        if (s.receiver != nullptr) s.backend->setReceiver(s.receiver);
    }
    return s.backend;
}

std::shared_ptr<Backend> current() {
    ServiceState& s = state();
    std::lock_guard lock(s.mutex);
    return backendLocked(s);
}

}  // namespace

bool Startup() {
    const bool ok = current()->startup();
    servicelog::write(ok ? immessage::LogLevel::Info : immessage::LogLevel::Error,
                      ok ? "service started" : "service start failed");
    return ok;
}

void Shutdown() {
    current()->shutdown();
    servicelog::write(immessage::LogLevel::Info, "service stopped");
}

void SetCallback(MessageCallback* receiver, bool enable) {
    ServiceState& s = state();
    std::shared_ptr<Backend> backend;
    MessageCallback* registered;
    {
        std::lock_guard lock(s.mutex);
        if (enable) {
            s.receiver = receiver;
        } else if (receiver == s.receiver) {
            s.receiver = nullptr;
        } else {
            return;  // not the registered receiver: nothing to withdraw
        }
        registered = s.receiver;
        backend = backendLocked(s);
    }
    // Outside the lock: the backend may wait for a delivery in progress.
    backend->setReceiver(registered);
}

void SetLogParams(const std::string& path, immessage::LogLevel level, int maxSizeKb,
                  int fileCount) {
    const bool opened = servicelog::configure(path, level, maxSizeKb, fileCount);
    if (opened) {
        servicelog::write(immessage::LogLevel::Info, "log configured");
    }
    current()->logParamsChanged(path, level, maxSizeKb, fileCount);
}

bool Send(const immessage::BaseMessage& message) {
    return current()->send(message);
}

bool SendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                 int timeoutSeconds) {
    return current()->sendAndWait(request, ack, timeoutSeconds);
}

void SetSilenceLimit(std::chrono::milliseconds limit) {
    current()->setSilenceLimit(limit);
}

std::string LastConnectFailure() {
    return current()->lastConnectFailure();
}

Backend* UseBackend(std::unique_ptr<Backend> backend) {
    ServiceState& s = state();
    std::shared_ptr<Backend> installed(std::move(backend));
    std::shared_ptr<Backend> previous;
    MessageCallback* registered;
    {
        std::lock_guard lock(s.mutex);
        previous = std::exchange(s.backend, installed);
        registered = s.receiver;
    }
    if (previous) {
        // The receiver now belongs to the new backend: the old one must not
        // call it any more, even while a call in progress keeps it alive.
        previous->setReceiver(nullptr);
        previous->shutdown();
        previous.reset();
    }
    if (installed && registered != nullptr) installed->setReceiver(registered);
    return installed.get();
}

Backend& CurrentBackend() {
    return *current();
}

}  // namespace imservice
