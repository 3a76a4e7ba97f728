// Group files commands: 0x43, 0x44, 0x45, 0x46, 0x47.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kGroupFileRows = {};
