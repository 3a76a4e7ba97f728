// Conversations and conferences commands: 0x3B, 0x3C, 0x3D, 0x5E, 0x5F, 0x60.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kConversationRows = {};
