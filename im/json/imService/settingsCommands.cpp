// Settings and reporting commands: 0x09, 0x4E, 0x51, 0x52, 0x55, 0x5C, 0x5D.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kSettingsRows = {};
