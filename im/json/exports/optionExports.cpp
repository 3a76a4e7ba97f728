// The additions a host turns on that are plain settings: ImSetResponseDetail.
#include "imService/hostOptions.h"
#include "qal_im_json.h"

QAL_IM_API int ImSetResponseDetail(int enabled) {
    if (enabled != 0 && enabled != 1) return 1;
    hostOptions().setResponseDetail(enabled == 1);
    return 0;
}
