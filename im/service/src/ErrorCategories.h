// Asio's error categories are function-local statics, made on their first
// use (the first socket operation, resolve or TLS handshake) and destroyed in
// the reverse order of their making. The network backend's I/O thread uses
// them until the backend's shut-down has joined it, which may run while the
// library is unloaded or the process exits: so they are made before the
// service's state that owns the backend, and outlive it.
#pragma once

namespace imservice {

// Makes every error category the network backend uses.
void makeErrorCategories();

}  // namespace imservice
