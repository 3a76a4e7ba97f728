// Encoding utilities commands: 0x4A, 0x4B, 0x4C, 0x4D.
#include "imService/commandTable.h"

// No handler of this family is registered yet.
extern const CommandRows kEncodingRows = {};
