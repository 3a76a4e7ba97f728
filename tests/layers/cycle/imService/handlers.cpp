#include "imService/engine.h"
#include "imService/owner.h"

void engine::run() {
    ownerStop();
}
