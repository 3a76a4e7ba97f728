// The host's connection callback (ImSetConnectionCallback): one for the
// process, kept with or without an engine like the other settings of the
// direct interface.
//
// The callback is called outside the slot's lock, so it may call every
// export (ImSetConnectionCallback among them) but the shut-down ones.
// Replacing or removing it waits for a call in progress on another thread;
// from inside the callback it takes effect at once, without waiting for
// itself.
#pragma once

#include "notify/CallGate.h"
#include "qal_im_json.h"

class ConnectionCallbackSlot {
  public:
    // Installs callback with its context (null removes it). Once this
    // returns, the previous callback is not running on another thread and is
    // not called again.
    void set(ImConnectionCallback callback, void* context);
    bool isSet() const { return registered_.current().callback != nullptr; }
    // Calls the callback installed now, if any, with state and detail.
    void call(int state, const char* detail);

  private:
    struct Registered {
        ImConnectionCallback callback = nullptr;
        void* context = nullptr;
    };
    CallGate<Registered> registered_;
};

// The one slot.
ConnectionCallbackSlot& connectionCallback();
