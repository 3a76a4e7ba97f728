// The few POSIX calls the shared test sources make, on the Windows C
// runtime. Force-included into the test programs of the Windows build only;
// the library itself never sees it.
#pragma once

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Replaces the trailing XXXXXX of pattern and creates that folder.
inline char* mkdtemp(char* pattern) {
    if (_mktemp_s(pattern, strlen(pattern) + 1) != 0) return nullptr;
    if (_mkdir(pattern) != 0) return nullptr;
    return pattern;
}
#endif
