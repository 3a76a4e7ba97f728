// Encoding utilities commands: 0x4A gzlib_comp, 0x4B gzlib_uncomp,
// 0x4C base64_encode, 0x4D base64_decode.
//
// Each reads "arg" (a text) and "len" (an unsigned number), runs the exported
// conversion of the same name on the text and answers with "param". A "len"
// larger than the text is cut to the text's length, so no conversion reads
// past it.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "qal_im_json.h"

using namespace request;

namespace {

// The request of every command of the family.
constexpr RequestStep kEncodingRequest[] = {
    text("arg", "arg is null"),
    number("len", "len is null"),
};

// The request's text and length, the length cut to the text.
struct EncodingInput {
    std::string arg;
    std::uint32_t len = 0;

    std::int32_t boundedLength() const {
        const std::size_t bounded = std::min<std::size_t>({len, arg.size(), INT32_MAX});
        return static_cast<std::int32_t>(bounded);
    }
};

bool readEncodingInput(Command& cmd, EncodingInput& input) {
    return cmd.read(input.arg) && cmd.read(input.len);
}

// Runs a gzip conversion and answers result 0 with the output length, whatever
// the conversion gave; the output itself is discarded.
void answerGzip(Command& cmd, const EncodingInput& input,
                int32_t (*convert)(const char*, char**, int32_t*)) {
    std::int32_t length = input.boundedLength();
    char* output = nullptr;
    convert(input.arg.c_str(), &output, &length);
    std::free(output);
    ctk::json::JsonUnit param;
    param["len"] << static_cast<unsigned>(length);
    cmd.answer(0, param);
}

// The answer of the Base64 commands: the function's result and its text.
void answerBase64(Command& cmd, int result, const char* text) {
    ctk::json::JsonUnit param;
    param["ack"] << (result == 0 ? text : "");
    cmd.answer(result, param);
}

}  // namespace

void qalImCmd::gzlibComp(Command& cmd) {
    EncodingInput input;
    if (!readEncodingInput(cmd, input)) return;
    answerGzip(cmd, input, qal_im_gzlib_comp);
}

void qalImCmd::gzlibUncomp(Command& cmd) {
    EncodingInput input;
    if (!readEncodingInput(cmd, input)) return;
    answerGzip(cmd, input, qal_im_gzlib_uncomp);
}

// code 0x4C: the output holds the Base64 text of "len" bytes and its zero byte.
void qalImCmd::base64Encode(Command& cmd) {
    EncodingInput input;
    if (!readEncodingInput(cmd, input)) return;
    std::int32_t length = input.boundedLength();
    std::vector<char> output(4 * ((static_cast<std::size_t>(length) + 2) / 3) + 1, '\0');
    const int result = qal_im_base64_encode(input.arg.data(), output.data(), &length);
    answerBase64(cmd, result, output.data());
}

// code 0x4D: "len" must be a number but does not limit the decoding; the
// answer holds the decoded bytes up to the first zero byte.
void qalImCmd::base64Decode(Command& cmd) {
    EncodingInput input;
    if (!readEncodingInput(cmd, input)) return;
    std::vector<char> output(3 * ((input.arg.size() + 3) / 4) + 1, '\0');
    std::int32_t length = 0;
    const int result = qal_im_base64_decode(input.arg.c_str(), output.data(), &length);
    answerBase64(cmd, result, output.data());
}

namespace {

constexpr CommandRow kEncodingRowArray[] = {
    {0x4A, "qal_im_gzlib_comp", &qalImCmd::gzlibComp, kEncodingRequest},
    {0x4B, "qal_im_gzlib_uncomp", &qalImCmd::gzlibUncomp, kEncodingRequest},
    {0x4C, "qal_im_base64_encode", &qalImCmd::base64Encode, kEncodingRequest},
    {0x4D, "qal_im_base64_decode", &qalImCmd::base64Decode, kEncodingRequest},
};

}  // namespace

extern const CommandRows kEncodingRows = kEncodingRowArray;
