// A TCP relay between a server and PostgreSQL that drops the connection at
// a chosen statement: it reads the frontend protocol the server sends,
// and when the next statement whose text begins with a chosen word would
// pass (a simple query, a statement prepared or bound), it closes both
// sides instead of passing it on. So a test meets a connection dropped
// exactly before a BEGIN, a SAVEPOINT, an INSERT or a COMMIT.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace imserver::test {

class CuttingRelay {
  public:
    // Listens on a free loopback port, relaying to the database's port.
    explicit CuttingRelay(std::uint16_t databasePort);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // The next statement beginning with word cuts its connection.
    void cutAt(const std::string& word);
    // Whether the cut asked for last has happened.
    bool cut();

  private:
    void acceptAll();
    void relay(int client);
    // Whether the statement text ends the connection (and disarms the cut).
    bool cuts(const std::string& text);

    const std::uint16_t databasePort_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::string word_;  // guarded by mutex_, like the three below; empty: none
    bool cut_ = false;
    std::vector<int> open_;  // sockets of the relayed connections
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

}  // namespace imserver::test
