// History commands: 0x19, 0x5B.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kHistoryRows = {};
