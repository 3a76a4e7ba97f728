# The imported targets and variables the library folders expect, for the
# mingw-w64 build.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# zlib: Debian's libz-mingw-w64-dev, the static archive.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# OpenSSL: static libssl and libcrypto built by scripts/mingw-deps.sh.
set(OPENSSL_ROOT_DIR ${QAL_MINGW_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)

# Header-only libraries from Debian's Linux packages. Only their own folders
# are put on the include path (through links in the build tree), never
# /usr/include itself, whose C library headers are not the target's.
set(QAL_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${QAL_HEADER_ONLY_DIR})
foreach(entry asio asio.hpp rapidjson spdlog fmt)
    if(NOT EXISTS /usr/include/${entry})
        message(FATAL_ERROR "/usr/include/${entry} is missing; run scripts/install-deps.sh")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${QAL_HEADER_ONLY_DIR}/${entry} SYMBOLIC)
endforeach()

# spdlog with the external fmt, both compiled into whoever includes them.
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QAL_HEADER_ONLY_DIR}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${QAL_HEADER_ONLY_DIR}
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")

set(RapidJSON_INCLUDE_DIRS ${QAL_HEADER_ONLY_DIR})
set(RAPIDJSON_INCLUDE_DIRS ${QAL_HEADER_ONLY_DIR})
# Asio is included by the service and test-peer sources without a target of
# its own.
include_directories(SYSTEM ${QAL_HEADER_ONLY_DIR})
