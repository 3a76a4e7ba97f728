// ImGetVersion: the version this library was built as, from the public
// header it was compiled with.
#include "qal_im_json.h"

QAL_IM_API const char* ImGetVersion(void) {
    return QAL_IM_JSON_VERSION;
}
