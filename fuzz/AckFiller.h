// Fills an acknowledgement with values taken from fuzz bytes: every member of
// its class, walked from the message catalogue, gets a value of its declared
// type (edge values included), lists get a few elements and records are
// filled member by member.
#pragma once

#include "ByteSource.h"

namespace immessage {
class AckMessage;
}

namespace qalfuzz {

void fillAck(immessage::AckMessage& ack, ByteSource& bytes);

}  // namespace qalfuzz
