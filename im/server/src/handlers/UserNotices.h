// Telling others that a user's record changed.
#pragma once

#include "dispatch/RequestContext.h"
#include "immessage/PersonRecords.h"

namespace imserver {

// Stores info as the record of the context's account and pushes the change
// (type 117) to everyone holding the user as a friend and to the user's other
// sessions.
void storeOwnRecord(RequestContext& context, immessage::UserInfo info);

}  // namespace imserver
