// ImSetLogCallback: the host's function as the toolkit's log sink, which
// every logger of the library hands its lines to.
#include "ctk/logger.h"
#include "qal_im_json.h"

static_assert(QAL_IM_LOG_TRACE == int(ctk::LogLevel::Trace) &&
                  QAL_IM_LOG_WARNING == int(ctk::LogLevel::Warning) &&
                  QAL_IM_LOG_CRITICAL == int(ctk::LogLevel::Critical) &&
                  QAL_IM_LOG_OFF == int(ctk::LogLevel::Off),
              "the header's log levels are the toolkit's");

QAL_IM_API int ImSetLogCallback(ImLogCallback callback, void* context, int level, int mode) {
    if (level < QAL_IM_LOG_TRACE || level > QAL_IM_LOG_OFF) return 1;
    if (mode != QAL_IM_LOG_CALLBACK_ONLY && mode != QAL_IM_LOG_CALLBACK_AND_FILE) return 1;
    const bool set = ctk::setHostLogSink(callback, context, static_cast<ctk::LogLevel>(level),
                                         mode == QAL_IM_LOG_CALLBACK_AND_FILE);
    return set ? 0 : 1;
}
