// Retired peer-to-peer commands: 0x3E, 0x3F, 0x40, 0x41 and 0x5A share one
// stub that refuses them.
#include "imService/commandTable.h"

namespace {
constexpr const char* kP2pLabel = "qal_im_p2p";
constexpr const char* kP2pRefusal = "no longer support p2p";

constexpr CommandRow kP2pRowArray[] = {
    {0x3E, &qalImCmd::p2p}, {0x3F, &qalImCmd::p2p}, {0x40, &qalImCmd::p2p},
    {0x41, &qalImCmd::p2p}, {0x5A, &qalImCmd::p2p},
};
}  // namespace

extern const CommandRows kP2pRows = kP2pRowArray;

// Answers result 1 with the refusal as "reason"; no error report, no "param".
void qalImCmd::p2p(const ctk::json::JsonUnit* request) {
    if (request == nullptr) return;
    _makeRetMsgWithReason(1, request, kP2pLabel, kP2pRefusal);
}
