#include "imService/owner.h"

#include "imService/engine.h"

void ownerStop() {}
