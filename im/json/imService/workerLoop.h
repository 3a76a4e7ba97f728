// The worker thread: runs queued requests one at a time until told to stop,
// then destroys the engine.
#pragma once

// Thread entry (OS adapter signature); the argument is unused.
void* workerMain(void* unused);
