// The imserver program started as a child process on a free port, seeded
// with the test users, for what must be measured from outside: its resident
// memory, its processor time, its behaviour under a lowered descriptor limit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace imserver::test {

class ServerProcess {
  public:
    // flags are added to the test's own (free port, seed, database in a
    // temporary directory); openFiles > 0 lowers RLIMIT_NOFILE to it.
    explicit ServerProcess(const std::vector<std::string>& flags, long openFiles = 0);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // 0 when the server did not come up.
    std::uint16_t port() const { return port_; }
    // The metrics endpoint's port; 0 when the server has none.
    std::uint16_t metricsPort() const { return metricsPort_; }
    // The admin address's port; 0 when the server has none.
    std::uint16_t adminPort() const { return adminPort_; }
    pid_t pid() const { return pid_; }
    // Resident memory in KiB (VmRSS of /proc/PID/status).
    long residentKiB() const;
    // Processor time used so far (user and system), in seconds.
    double cpuSeconds() const;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t metricsPort_ = 0;
    std::uint16_t adminPort_ = 0;
};

}  // namespace imserver::test
