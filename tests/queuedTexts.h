// The texts the library has queued for the host now, each taken and freed
// (IMSendMsgExport, IMFreeExportMsg), for the tests of every layer that runs
// the library in its own process.
#pragma once

#include <string>
#include <vector>

#include "qal_im_json.h"

namespace testsupport {

inline std::vector<std::string> takeQueuedTexts() {
    std::vector<std::string> texts;
    char* text = nullptr;
    while (IMSendMsgExport(&text)) {
        texts.emplace_back(text);
        IMFreeExportMsg(text);
    }
    return texts;
}

}  // namespace testsupport
