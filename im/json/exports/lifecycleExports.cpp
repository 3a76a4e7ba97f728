// Start-up and shut-down exports, and the service's log settings.
#include <string>

#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "imService/serviceControl.h"
#include "immessage/BaseMessage.h"
#include "imservice/Service.h"
#include "qal_im_json.h"

QAL_IM_API int IMServiceStartup(void) {
    return serviceStartup();
}
QAL_IM_API int ServiceStartup(void) {
    return serviceStartup();
}

QAL_IM_API int IMServiceShutDown(void) {
    return serviceShutdown();
}
QAL_IM_API int ServiceShutDown(void) {
    return serviceShutdown();
}

// The steps of command 1 without its response.
QAL_IM_API int ImInit(void) {
    const int result = serviceStartup();
    if (qalImCmd* engine = currentEngine()) {
        engine->becomeEventTarget();
        startImService();
    }
    return result;
}

// The steps of command 2 without its response, then the worker's stop.
QAL_IM_API int ImUnInit(void) {
    if (currentEngine() != nullptr) stopImService();
    return serviceShutdown();
}

QAL_IM_API void ImSetLogParams(const char* log_path, int log_level, int max_size_kb,
                               int file_count) {
    // A null path is taken as empty rather than building a string from null.
    imservice::SetLogParams(log_path != nullptr ? std::string(log_path) : std::string(),
                            static_cast<immessage::LogLevel>(log_level), max_size_kb, file_count);
}
