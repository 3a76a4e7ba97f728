// Connection commands: 0x03, 0x04, 0x05, 0x54, 0x58, 0x59, 0x62.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kConnectionRows = {};
