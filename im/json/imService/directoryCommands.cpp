// Enterprise directory commands: 0x1A, 0x1B.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kDirectoryRows = {};
