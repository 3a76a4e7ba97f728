// Retired peer-to-peer commands: 0x3E, 0x3F, 0x40, 0x41 and 0x5A share one
// label and one stub that refuses them.
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"

namespace {
constexpr const char* kP2pLabel = "qal_im_p2p";

constexpr CommandRow kP2pRowArray[] = {
    {0x3E, kP2pLabel, &qalImCmd::p2p}, {0x3F, kP2pLabel, &qalImCmd::p2p},
    {0x40, kP2pLabel, &qalImCmd::p2p}, {0x41, kP2pLabel, &qalImCmd::p2p},
    {0x5A, kP2pLabel, &qalImCmd::p2p},
};
}  // namespace

extern const CommandRows kP2pRows = kP2pRowArray;

// Answers result 1 with the refusal as "reason"; no error report, no "param".
void qalImCmd::p2p(Command& cmd) {
    cmd.answerWithReason(1, "no longer support p2p");
}
