// The state of one client connection: who is logged in on it and what it
// asked for. Lives as long as its connection; used only on the core thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/Link.h"

namespace imserver {

struct Session {
    explicit Session(std::uint64_t id, std::weak_ptr<Link> link) : id(id), link(std::move(link)) {}

    const std::uint64_t id;
    std::weak_ptr<Link> link;
    std::string address;  // the peer's IP address
    std::string account;  // empty until a login succeeded
    // The kind of client logged in (the login's loginValueA_). One session
    // per account and kind: a second login of the same kind replaces the
    // first, other kinds stay side by side.
    std::int32_t clientType = 0;
    std::int64_t loginMs = 0;  // when the current login succeeded (ms since the epoch)
    bool connected = true;
    // The protocol version of the client's latest frame: answers and pushes
    // go in it (version 2 compresses long texts).
    std::uint8_t protocolVersion = 1;
    // Set by DispatchMessageNotify: this session also receives copies of the
    // chat messages its account sends from other sessions.
    bool dispatchOwnMessages = false;
    // The hash of the login token this session was given; logging out or
    // ending the session revokes it when it is still the account's.
    std::string tokenHash;
    // A request of this session waits for work off the core thread (a
    // login's hash); its later requests wait behind it, in order.
    bool awaitingWork = false;

    // Counts the logins and logouts of the session (SessionRegistry), so
    // that the connection is told of each once (RequestRunner).
    std::uint32_t loginChanges = 0;
    std::uint32_t loginChangesTold = 0;

    bool loggedIn() const { return !account.empty(); }
};

}  // namespace imserver
