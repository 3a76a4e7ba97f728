#pragma once

void ownerStop();
