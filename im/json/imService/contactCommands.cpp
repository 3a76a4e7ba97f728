// Contacts and user groups commands: 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x61.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kContactRows = {};
