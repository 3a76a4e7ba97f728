// A direct login with an account and its password (authentication type 1),
// the way a host fills the login structure for one.
#pragma once

#include <cstdio>

#include "qal_im_json.h"

namespace testsupport {

constexpr const char* kLoginVersion = "test host 1.0";

// ImLogin as account; its result (0 logged in). The acknowledgement's items
// are released.
inline int loginWithPassword(const char* account, const char* password, int waitSeconds = 0,
                             int clientType = 0) {
    ImLoginParam param{};
    std::snprintf(param.account, sizeof param.account, "%s", account);
    std::snprintf(param.password, sizeof param.password, "%s", password);
    std::snprintf(param.version, sizeof param.version, "%s", kLoginVersion);
    param.authType = 1;
    param.loginValueA = clientType;
    param.waitSeconds = waitSeconds;
    ImLoginAckInfo ack{};
    const int result = ImLogin(&param, &ack);
    ImFreeAck(&ack);
    return result;
}

}  // namespace testsupport
