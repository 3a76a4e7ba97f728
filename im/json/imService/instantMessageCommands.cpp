// Instant messages commands: 0x17, 0x18, 0x42, 0x50, 0x53.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kInstantMessageRows = {};
