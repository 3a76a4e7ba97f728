// The version of the server, the same as the project's (cmake/version.cmake).
#pragma once

namespace imserver {

const char* serverVersion();

}  // namespace imserver
