// The request and answer texts of command tests, for requests with "sno" 1
// and no "description" (so answers carry the command label).
//
//   EXPECT_EQ(run(request(11, R"({"index":1})")),
//             refusal("qal_im_addusergroup", 11, "name is null"));
//   EXPECT_THAT(run(request(11, R"({"name":"g","index":1})")),
//               ElementsAre(response("qal_im_addusergroup", 11, 0, R"({"result":1,"id":"42"})")));
#pragma once

#include <string>
#include <vector>

namespace commandtexts {

// {"cmd": cmd, "sno": 1, "param": param}, param given as JSON text.
inline std::string request(int cmd, const std::string& param) {
    return R"({"cmd":)" + std::to_string(cmd) + R"(,"sno":1,"param":)" + param + "}";
}

// What a failed check queues: the error report, then the answer with result
// 1 and the check's message as "reason".
inline std::vector<std::string> refusal(const std::string& label, int cmd,
                                        const std::string& reason) {
    return {R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,"param":{"source":")" +
                label + R"(","detail":"","message":")" + reason + R"(","flag":true}})",
            R"({"description":")" + label + R"(","rsp":)" + std::to_string(cmd) +
                R"(,"sno":1,"result":1,"reason":")" + reason + R"("})"};
}

// An answer with "param" (given as JSON text).
inline std::string response(const std::string& label, int cmd, int result,
                            const std::string& param) {
    return R"({"description":")" + label + R"(","rsp":)" + std::to_string(cmd) +
           R"(,"sno":1,"result":)" + std::to_string(result) + R"(,"param":)" + param + "}";
}

// An answer without "param" and without "reason".
inline std::string plainResponse(const std::string& label, int cmd, int result) {
    return R"({"description":")" + label + R"(","rsp":)" + std::to_string(cmd) +
           R"(,"sno":1,"result":)" + std::to_string(result) + "}";
}

}  // namespace commandtexts
