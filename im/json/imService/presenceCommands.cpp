// Presence and status commands: 0x06, 0x14, 0x15, 0x16, 0x3A, 0x48, 0x49, 0x4F.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kPresenceRows = {};
