// Base64 and gzip on caller buffers: qal_im_base64_encode,
// qal_im_base64_decode, qal_im_gzlib_comp, qal_im_gzlib_uncomp.
//
// The conversions are the toolkit's; these functions fix the buffers, the
// lengths and the results around them. They keep no state, so any thread may
// call them. Every failure is reported only as the result 1.
#include <cstdlib>
#include <cstring>

#include "ctk/base64.h"
#include "ctk/gzlib.h"
#include "ctk/string.h"
#include "ctk/wipe.h"
#include "platform/safeString.h"
#include "qal_im_json.h"

QAL_IM_API int32_t qal_im_base64_encode(const char* input, char* output, int32_t* length) {
    // A negative length would read far past the input; it counts as no input.
    if (input == nullptr || output == nullptr || length == nullptr || *length <= 0) return 1;
    // The texts may be secrets (a login token is one): the intermediate
    // copies are wiped before they are released.
    ctk::String text;
    ctk::Base64::encode(ctk::istr(input, *length), text, false);
    const bool copied = !text.empty() && qal::strcpy_s(output, text.size() + 1, text.c_str()) == 0;
    if (copied) *length = static_cast<int32_t>(text.size());
    ctk::wipeString(text);
    return copied ? 0 : 1;
}

QAL_IM_API int32_t qal_im_base64_decode(const char* input, char* output, int32_t* length) {
    if (input == nullptr || output == nullptr || length == nullptr) return 1;
    ctk::Bytes bytes;
    ctk::Base64::decode(ctk::istr(input), bytes);
    const bool copied =
        !bytes.empty() && qal::memcpy_s(output, bytes.size(), bytes.data(), bytes.size()) == 0;
    if (copied) *length = static_cast<int32_t>(bytes.size());
    ctk::wipeString(bytes.str());
    return copied ? 0 : 1;
}

QAL_IM_API int32_t qal_im_gzlib_comp(const char* input, char** output, int32_t* length) {
    if (input == nullptr || output == nullptr || length == nullptr) return 1;
    int size = *length;
    char* compressed = nullptr;
    // The toolkit's own status is not passed on: an output that could not be
    // made shows as a null buffer and length 0.
    ctk::gzlib::comp(input, &compressed, &size);
    *output = compressed;
    *length = compressed == nullptr ? 0 : size;
    return compressed == nullptr ? 1 : 0;
}

QAL_IM_API int32_t qal_im_gzlib_uncomp(const char* input, char** output, int32_t* length) {
    if (input == nullptr || output == nullptr || length == nullptr) return 1;
    int size = *length;
    char* inflated = nullptr;
    ctk::gzlib::uncomp(input, &inflated, &size);
    *length = size;
    if (inflated == nullptr) return 1;
    // A copy one byte longer than the data, so textual results can be read as
    // zero-terminated text.
    const std::size_t dataSize = size > 0 ? static_cast<std::size_t>(size) : 0;
    char* copy = static_cast<char*>(std::malloc(dataSize + 1));
    if (copy == nullptr) {
        std::free(inflated);
        *output = nullptr;
        return 1;
    }
    std::memset(copy, 0, dataSize + 1);
    if (qal::memcpy_s(copy, dataSize + 1, inflated, dataSize) != 0) {
        std::free(inflated);
        std::free(copy);
        *output = nullptr;
        return 1;
    }
    std::free(inflated);
    *output = copy;
    return 0;
}
