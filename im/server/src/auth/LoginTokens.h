// The login tokens of one account, one for each kind of client (the login's
// client type): a token login of a client type is checked against the token
// that type's last login was given. An account may have several sessions
// at once, one per client type, and each device logs in again with its own
// token (after a server restart, all at once): a login of one device must
// not end the others' tokens, as one token per account would.
//
// Kept as one setting of the account: entries "TYPE:HASH" separated by
// spaces, the newest last, at most kKept of them (the oldest go). A value
// without "TYPE:" is the single token of a server that kept one per
// account: it stands for any client type until a login replaces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imserver {

class LoginTokens {
  public:
    // Client types whose tokens are kept.
    static constexpr std::size_t kKept = 16;

    explicit LoginTokens(const std::string& stored);

    // The stored hash of clientType's token; empty when it has none.
    std::string hashFor(std::int32_t clientType) const;
    // clientType's token is now the one hashed as hash.
    void replace(std::int32_t clientType, const std::string& hash);
    // clientType's token stops working if its hash is still hash (a later
    // login replaced it otherwise); whether it did.
    bool revoke(std::int32_t clientType, const std::string& hash);

    // The setting's value.
    std::string stored() const;

  private:
    struct Entry {
        std::optional<std::int32_t> clientType;  // none: the old single token
        std::string hash;
    };
    std::vector<Entry> entries_;  // oldest first
};

}  // namespace imserver
