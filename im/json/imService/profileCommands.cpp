// Profile and user information commands: 0x07, 0x08, 0x0A, 0x1C, 0x36, 0x37, 0x38, 0x39.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kProfileRows = {};
