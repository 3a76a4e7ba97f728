// The source tree's root, for tests that read the files it ships (the seed
// data, the docs, the public header). The build fixes it, so a test program
// finds those files from whatever directory it is started in.
#pragma once

#include <filesystem>

namespace testsupport {

inline const std::filesystem::path kSourceRoot = QAL_SOURCE_ROOT;

}  // namespace testsupport
