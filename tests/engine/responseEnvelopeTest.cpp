// The texts of response envelopes: every member in its order, strings
// escaped where JSON needs it, whichever way the envelope is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"

namespace {

using ::testing::ElementsAre;

// The end of the answer that the requests with command 62 in this file get. It starts with a comma
// because it follows sno, or rsp when the request gave no usable sno, and it closes the envelope.
constexpr const char* kRefusal = R"(,"result":1,"reason":"no longer support p2p"})";

// One request with the complete answer expected for it. The answer is compared as text, so member
// order and the form of each escape count, not just the parsed value.
struct EnvelopeRow {
    std::string name;
    std::string request;
    std::string answer;
};

// Adds a table check to the engine fixture, so a test is mostly a list of requests and answers.
// The rows of one table run one after the other on the same fixture object.
class EnvelopeTest : public EngineFixture {
  protected:
    // ElementsAre with a single text demands exactly one answer: no answer, or an extra text
    // beside the right one, fails the row.
    void expectDirect(const std::vector<EnvelopeRow>& rows) {
        for (const EnvelopeRow& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_THAT(runDirect(row.request), ElementsAre(row.answer));
        }
    }
};

// A description that is missing, empty or null is replaced by the command's label. Any other value
// is echoed as text: 12.50 keeps its trailing zero, and an object becomes its compact JSON with
// the quotes escaped once more.
TEST_F(EnvelopeTest, DescriptionIsEchoedWithEscapesWhereJsonNeedsThem) {
    expectDirect({
        {"none: the label", R"({"cmd":62,"sno":1})",
         std::string(R"({"description":"qal_im_p2p","rsp":62,"sno":1)") + kRefusal},
        {"empty: the label", R"({"cmd":62,"sno":1,"description":""})",
         std::string(R"({"description":"qal_im_p2p","rsp":62,"sno":1)") + kRefusal},
        {"null: the label", R"({"cmd":62,"sno":1,"description":null})",
         std::string(R"({"description":"qal_im_p2p","rsp":62,"sno":1)") + kRefusal},
        {"plain", R"({"cmd":62,"sno":1,"description":"my own"})",
         std::string(R"({"description":"my own","rsp":62,"sno":1)") + kRefusal},
        {"quote and backslash", R"({"cmd":62,"sno":1,"description":"a\"b\\c"})",
         std::string(R"({"description":"a\"b\\c","rsp":62,"sno":1)") + kRefusal},
        {"control bytes", R"({"cmd":62,"sno":1,"description":"\n\t\u0001\u001f"})",
         std::string(R"({"description":"\n\t\u0001\u001F","rsp":62,"sno":1)") + kRefusal},
        {"escaped plain letters", R"({"cmd":62,"sno":1,"description":"\u0041\/"})",
         std::string(R"({"description":"A/","rsp":62,"sno":1)") + kRefusal},
        {"utf-8 and DEL as they are", "{\"cmd\":62,\"sno\":1,\"description\":\"\xC3\xA9\x7F\"}",
         "{\"description\":\"\xC3\xA9\x7F\",\"rsp\":62,\"sno\":1" + std::string(kRefusal)},
        {"quote in the second eight bytes",
         R"({"cmd":62,"sno":1,"description":"abcdefgh\"ijklmnop"})",
         std::string(R"({"description":"abcdefgh\"ijklmnop","rsp":62,"sno":1)") + kRefusal},
        {"backslash ending eight bytes", R"({"cmd":62,"sno":1,"description":"abcdefg\\"})",
         std::string(R"({"description":"abcdefg\\","rsp":62,"sno":1)") + kRefusal},
        {"control byte ending eight bytes", R"({"cmd":62,"sno":1,"description":"abcdefg\u001f"})",
         std::string(R"({"description":"abcdefg\u001F","rsp":62,"sno":1)") + kRefusal},
        {"utf-8 over sixteen bytes",
         "{\"cmd\":62,\"sno\":1,\"description\":"
         "\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\x7F~ \"}",
         "{\"description\":\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\x7F~ "
         "\",\"rsp\":62,\"sno\":1" +
             std::string(kRefusal)},
        {"a number: its text", R"({"cmd":62,"sno":1,"description":12.50})",
         std::string(R"({"description":"12.50","rsp":62,"sno":1)") + kRefusal},
        {"a boolean", R"({"cmd":62,"sno":1,"description":false})",
         std::string(R"({"description":"false","rsp":62,"sno":1)") + kRefusal},
        {"an object: its text", R"({"cmd":62,"sno":1,"description":{"a":"x"}})",
         std::string(R"({"description":"{\"a\":\"x\"}","rsp":62,"sno":1)") + kRefusal},
        {"an array: its text", R"({"cmd":62,"sno":1,"description":[1,[]]})",
         std::string(R"({"description":"[1,[]]","rsp":62,"sno":1)") + kRefusal},
    });
}

// rsp repeats the full command number although a smaller part of it picks the command: 65598 is
// 65536 + 62 and -65474 is 62 - 65536, and both are answered as command 62.
TEST_F(EnvelopeTest, RspAndSnoKeepTheirRules) {
    // sno is brought into unsigned 32 bits: -1 becomes 4294967295, 4294967296 wraps to 0 and 7.9
    // loses its fraction. A sno given as a string is not converted; the member is left out, just
    // as when the request has none.
    expectDirect({
        {"cmd plus 2^16", R"({"cmd":65598,"sno":1})",
         std::string(R"({"description":"qal_im_p2p","rsp":65598,"sno":1)") + kRefusal},
        {"negative cmd", R"({"cmd":-65474,"sno":1})",
         std::string(R"({"description":"qal_im_p2p","rsp":-65474,"sno":1)") + kRefusal},
        {"sno -1", R"({"cmd":62,"sno":-1})",
         std::string(R"({"description":"qal_im_p2p","rsp":62,"sno":4294967295)") + kRefusal},
        {"sno largest", R"({"cmd":62,"sno":4294967295})",
         std::string(R"({"description":"qal_im_p2p","rsp":62,"sno":4294967295)") + kRefusal},
        {"sno beyond 32 bits", R"({"cmd":62,"sno":4294967296})",
         std::string(R"({"description":"qal_im_p2p","rsp":62,"sno":0)") + kRefusal},
        {"sno with a fraction", R"({"cmd":62,"sno":7.9})",
         std::string(R"({"description":"qal_im_p2p","rsp":62,"sno":7)") + kRefusal},
        {"sno a string: none", R"({"cmd":62,"sno":"7"})",
         std::string(R"({"description":"qal_im_p2p","rsp":62)") + kRefusal},
        {"no sno", R"({"cmd":62})",
         std::string(R"({"description":"qal_im_p2p","rsp":62)") + kRefusal},
    });
}

// Texts around 1 KiB, where a short envelope's buffer ends: the same text
// either way.
TEST_F(EnvelopeTest, LongDescriptionsAreWrittenWhole) {
    // head and tail are the fixed parts around the description. Together they take 79 bytes, so an
    // answer of 1024 bytes needs a description of 945. Every total below must be at least 79,
    // because the subtraction is unsigned.
    const std::string head = R"({"description":")";
    const std::string tail = std::string(R"(","rsp":62,"sno":1)") + kRefusal;
    std::vector<EnvelopeRow> rows;
    // Two sizes on either side of 1024, the size itself, and one far beyond it, so an error of one
    // byte at the boundary shows as a cut or damaged text.
    for (std::size_t total : {1022u, 1023u, 1024u, 1025u, 1026u, 5000u}) {
        const std::string description(total - head.size() - tail.size(), 'd');
        rows.push_back({"answer of " + std::to_string(total) + " bytes",
                        R"({"cmd":62,"sno":1,"description":")" + description + R"("})",
                        head + description + tail});
    }
    // An escape near the end, where the text no longer fits once escaped.
    const std::string quoted = std::string(1000 - head.size() - tail.size(), 'q') + "\\\"";
    // quoted holds 921 letters, a backslash and a quote. That is the escaped form, so the same
    // string can stand in the request and in the expected answer; once parsed, the description is
    // one byte shorter.
    rows.push_back({"escape at the end", R"({"cmd":62,"sno":1,"description":")" + quoted + R"("})",
                    head + quoted + tail});
    expectDirect(rows);
}

// Answers have different parts after sno: a result alone, a result with param, or a result with a
// reason. The shared members must look the same in all of them, so an escaped description is tried
// with more than one form. In the param rows "abc" is encoded to "YWJj".
TEST_F(EnvelopeTest, EveryBuilderWritesTheSameMembers) {
    expectDirect({
        {"result only (heartbeat)", R"({"cmd":84,"sno":3,"description":"h\"b"})",
         R"({"description":"h\"b","rsp":84,"sno":3,"result":0})"},
        {"with param", R"({"cmd":76,"sno":4,"param":{"arg":"abc","len":3}})",
         R"({"description":"qal_im_base64_encode","rsp":76,"sno":4,"result":0,"param":{"ack":"YWJj"}})"},
        {"with param, escaped description",
         R"({"cmd":76,"sno":4,"description":"\\","param":{"arg":"abc","len":3}})",
         R"({"description":"\\","rsp":76,"sno":4,"result":0,"param":{"ack":"YWJj"}})"},
    });
    // A failed check: the report, then the answer with the check's message.
    const std::vector<std::string> texts =
        runDirect(R"({"cmd":76,"sno":5,"description":"t","param":{"arg":"abc"}})");
    // The index below needs two texts, so a wrong count has to stop the test here. The first text,
    // the report, is counted but its content is not compared.
    ASSERT_EQ(texts.size(), 2u);
    // The request leaves out len, so the answer has result 1 and a reason where the good requests
    // above have result 0 and param.
    EXPECT_EQ(texts[1],
              R"({"description":"t","rsp":76,"sno":5,"result":1,"reason":"len is null"})");
}

// The worker's road gives the same texts as the direct one.
TEST_F(EnvelopeTest, WorkerAnswersAlike) {
    // Uses run in place of runDirect. The quote in the description makes sure escaping happens on
    // this road too, and a single answer is expected.
    EXPECT_THAT(run(R"({"cmd":62,"sno":9,"description":"w\"x"})"),
                ElementsAre(std::string(R"({"description":"w\"x","rsp":62,"sno":9)") + kRefusal));
}

}  // namespace
