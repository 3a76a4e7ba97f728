// Names the calling thread as ps, top and perf show it (at most 15
// characters are kept), so that an operator sees which of the server's
// threads is busy.
#pragma once

#include <pthread.h>

#include <string>

namespace imserver {

inline void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace imserver
