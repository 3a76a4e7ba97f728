# The fuzz targets: name, sources and the libraries each links. Shared by the
# libFuzzer build (fuzz/CMakeLists.txt) and the corpus replay tests
# (tests/reliability), so both run the same entry points.
set(QAL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QAL_FUZZ_TARGETS import json frame encoding envelope)

set(QAL_FUZZ_SOURCES_import ${QAL_FUZZ_DIR}/importFuzz.cpp ${QAL_FUZZ_DIR}/AckFiller.cpp)
set(QAL_FUZZ_LIBS_import qal_im_json_core)
set(QAL_FUZZ_SOURCES_json ${QAL_FUZZ_DIR}/jsonFuzz.cpp)
set(QAL_FUZZ_LIBS_json qal_im_ctk)
set(QAL_FUZZ_SOURCES_frame ${QAL_FUZZ_DIR}/frameFuzz.cpp)
set(QAL_FUZZ_LIBS_frame qal_im_service)
set(QAL_FUZZ_SOURCES_encoding ${QAL_FUZZ_DIR}/encodingFuzz.cpp)
set(QAL_FUZZ_LIBS_encoding qal_im_json_core)
set(QAL_FUZZ_SOURCES_envelope ${QAL_FUZZ_DIR}/envelopeFuzz.cpp)
set(QAL_FUZZ_LIBS_envelope qal_im_json_core)
