// The request and answer texts of command tests, for requests with "sno" 1
// and no "description" (so answers carry the command label).
//
//   EXPECT_EQ(run(request(11, R"({"index":1})")),
//             refusal("qal_im_addusergroup", 11, "name is null"));
//   EXPECT_THAT(run(request(11, R"({"name":"g","index":1})")),
//               ElementsAre(response("qal_im_addusergroup", 11, 0, R"({"result":1,"id":"42"})")));
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace commandtexts {

// {"cmd": cmd, "sno": 1, "param": param}, param given as JSON text.
inline std::string request(int cmd, const std::string& param) {
    return R"({"cmd":)" + std::to_string(cmd) + R"(,"sno":1,"param":)" + param + "}";
}

// A JSON string literal of text, with quotes and backslashes escaped as the
// library's writer escapes them (the tests' texts hold no control characters).
inline std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// An error report (event 50) with the given source and message, no detail
// and flag true.
inline std::string errorReport(const std::string& source, const std::string& message) {
    return R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,"param":{"source":)" +
           jsonString(source) + R"(,"detail":"","message":)" + jsonString(message) +
           R"(,"flag":true}})";
}

// What a failed check queues: the error report, then the answer with result
// 1 and the check's message as "reason".
inline std::vector<std::string> refusal(const std::string& label, int cmd,
                                        const std::string& reason) {
    return {errorReport(label, reason),
            R"({"description":)" + jsonString(label) + R"(,"rsp":)" + std::to_string(cmd) +
                R"(,"sno":1,"result":1,"reason":)" + jsonString(reason) + "}"};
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

// One row of a table of requests refused by a check: the command's code and
// label, the request's "param" (JSON text) and the check's message.
struct CheckRow {
    std::string name;
    int cmd;
    std::string label;
    std::string param;
    std::string reason;
};

// A member of a request with a valid value (JSON text) and the message of
// its check, for tables of members in the order a command reads them.
struct CheckedMember {
    const char* name;
    const char* value;
    const char* message;
};

// The object {lead, the first count members of list as "name":value, extra}
// (lead without and extra with its leading comma): the "param" of a request
// that stops before member count.
template <std::size_t N>
std::string memberObject(const CheckedMember (&list)[N], std::size_t count,
                         const std::string& lead = "", const std::string& extra = "") {
    std::string text = "{" + lead;
    for (std::size_t i = 0; i < count && i < N; ++i) {
        if (i > 0 || !lead.empty()) text += ",";
        text += std::string("\"") + list[i].name + "\":" + list[i].value;
    }
    return text + extra + "}";
}

// The same texts for the tests of one command family, which name their labels
// once, by command code:
//
//   const commandtexts::FamilyTexts kTexts({{0x1F, "qal_im_delfixedgroup"}});
//   EXPECT_EQ(run(request(0x1F, "{}")), kTexts.refusal(0x1F, "id is null"));
class FamilyTexts {
  public:
    explicit FamilyTexts(std::map<int, std::string> labels) : labels_(std::move(labels)) {}

    const std::map<int, std::string>& labels() const { return labels_; }
    const std::string& label(int cmd) const { return labels_.at(cmd); }

    std::vector<std::string> refusal(int cmd, const std::string& reason) const {
        return commandtexts::refusal(label(cmd), cmd, reason);
    }
    std::string response(int cmd, int result, const std::string& param) const {
        return commandtexts::response(label(cmd), cmd, result, param);
    }
    std::string plainResponse(int cmd, int result) const {
        return commandtexts::plainResponse(label(cmd), cmd, result);
    }

  private:
    std::map<int, std::string> labels_;
};

// The first count of the "name":value members, as one object: the "param"
// of a request that stops before member count.
inline std::string firstMembers(const std::vector<std::string>& members, std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + members[i];
    return text + "}";
}

}  // namespace commandtexts
