# The test programs of the Windows build. Each runs as one ctest test under
# wine (one emulator start per program rather than per case). The server's
# tests and the C host (dlopen) are Linux-only and left out.
find_package(GTest CONFIG REQUIRED)

# Sources that drive real sockets and helper processes through POSIX calls
# (raw listeners, a proxy process, certificates made with the openssl tool);
# the Windows network path is covered by tests/abi's connect through the DLL.
set(QAL_POSIX_ONLY_TESTS NetworkBackendTest.cpp NetworkProxyTest.cpp NetworkTlsTest.cpp
                         TinyProxy.cpp TinyProxyPortTest.cpp TestCertificates.cpp
                         ServiceLogTest.cpp ProxyReplyTest.cpp)

function(qal_add_wine_test_binary name dir)
    file(GLOB sources CONFIGURE_DEPENDS ${QAL_ROOT}/tests/${dir}/*.cpp)
    foreach(excluded IN LISTS QAL_POSIX_ONLY_TESTS)
        list(FILTER sources EXCLUDE REGEX "/${excluded}$")
    endforeach()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${QAL_ROOT}/tests)
    # sourceRoot.h: the source tree as the program sees it under wine, whose
    # drive Z: is the Linux root.
    target_compile_definitions(${name} PRIVATE QAL_SOURCE_ROOT="Z:${QAL_ROOT}")
    target_compile_options(${name} PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/posixTestCompat.h)
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    if(QAL_WINE_SKIPPED_TESTS)
        list(JOIN QAL_WINE_SKIPPED_TESTS ":" skipped)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "GTEST_FILTER=-${skipped}")
    endif()
endfunction()

# Cases whose check needs the Linux environment rather than the library:
# they pipe through the gzip and head programs of a POSIX shell, or paste a
# temporary path into JSON text unescaped (a Windows path has backslashes).
set(QAL_WINE_SKIPPED_TESTS
    Gzlib.CompressedTextIsReadByGzip Gzlib.GzipOutputIsRead Gzlib.RefusesDecompressionBombs
    EncodingExports.GzipRoundTripIsReadableByTheGzipProgram
    SettingsCommands.SetLogParamConfiguresTheServiceLog)

qal_add_wine_test_binary(ctk_tests ctk qal_im_ctk)
qal_add_wine_test_binary(message_tests message qal_im_message)
qal_add_wine_test_binary(service_tests service qal_im_service qal_im_testpeer ZLIB::ZLIB)
qal_add_wine_test_binary(engine_tests engine qal_im_json_core)

add_subdirectory(${QAL_ROOT}/tests/abi tests/abi)
