# 32-bit Windows with Debian's mingw-w64 cross compiler (POSIX thread model,
# so std::thread and std::mutex are available), linking everything
# statically. Libraries come from the mingw-w64 sysroot and from the staging
# prefix that scripts/mingw-deps.sh fills (OpenSSL, GoogleTest); test programs
# run under wine through cmake/wine-run.sh.
#   cmake -S cmake/dll -B build/mingw-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QAL_MINGW_HOST i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QAL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QAL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QAL_MINGW_HOST}-windres)
set(CMAKE_AR ${QAL_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QAL_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${QAL_MINGW_HOST}-objdump CACHE FILEPATH "")

# Where scripts/mingw-deps.sh installed OpenSSL and GoogleTest.
if(NOT QAL_MINGW_DEPS)
    if(DEFINED ENV{QAL_MINGW_DEPS})
        set(QAL_MINGW_DEPS $ENV{QAL_MINGW_DEPS})
    else()
        get_filename_component(QAL_MINGW_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-i686-deps"
                               ABSOLUTE)
    endif()
endif()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QAL_MINGW_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QAL_MINGW_HOST} ${QAL_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first, so nothing but the system's DLLs is needed at run time.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib .dll.a)

# No dependency on the compiler's runtime DLLs (libgcc, libstdc++,
# libwinpthread).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
