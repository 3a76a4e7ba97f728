// Start and stop of the message service as commands: 0x01 init, 0x02 uninit.
// ImInit and ImUnInit run the same steps without a response.
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "imService/serviceControl.h"

namespace {
constexpr CommandRow kLifecycleRowArray[] = {
    {0x01, "qal_im_init", &qalImCmd::init},
    {0x02, "qal_im_uninit", &qalImCmd::uninit},
};
}  // namespace

extern const CommandRows kLifecycleRows = kLifecycleRowArray;

// Makes this engine the notification target, starts the service once and
// answers result 0.
void qalImCmd::init(Command& cmd) {
    becomeEventTarget();
    startImService();
    cmd.answer(0);
}

// Stops the service (only when started) and answers with that result, 0.
// The worker thread keeps running.
void qalImCmd::uninit(Command& cmd) {
    cmd.answer(stopImService());
}
