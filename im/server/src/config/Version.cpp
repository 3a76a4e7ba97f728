/*
 * Returns the version text that the IMSERVER_VERSION macro supplies.
 */
#include "imserver/Version.h"

namespace imserver {

const char* serverVersion() {
    return IMSERVER_VERSION;
}

}  // namespace imserver
