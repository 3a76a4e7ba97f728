# The project's version is the public header's: QAL_IM_JSON_VERSION_MAJOR,
# _MINOR and _PATCH. The shared object's name, the CMake package, the
# pkg-config file and the Debian packages all take it from here, so a release
# changes one place. Sets QAL_VERSION and QAL_VERSION_MAJOR.
set(_qal_header ${CMAKE_CURRENT_LIST_DIR}/../im/json/include/qal_im_json.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qal_header})
file(STRINGS ${_qal_header} _qal_lines REGEX "^#define QAL_IM_JSON_VERSION(_[A-Z]+)? ")
foreach(part MAJOR MINOR PATCH)
    set(_qal_${part} "")
    foreach(line IN LISTS _qal_lines)
        if(line MATCHES "^#define QAL_IM_JSON_VERSION_${part} +([0-9]+)$")
            set(_qal_${part} ${CMAKE_MATCH_1})
        endif()
    endforeach()
    if(_qal_${part} STREQUAL "")
        message(FATAL_ERROR "${_qal_header}: no QAL_IM_JSON_VERSION_${part}")
    endif()
endforeach()
set(QAL_VERSION "${_qal_MAJOR}.${_qal_MINOR}.${_qal_PATCH}")
set(QAL_VERSION_MAJOR ${_qal_MAJOR})
# The text macro must say the same as the three numbers.
if(NOT _qal_lines MATCHES "#define QAL_IM_JSON_VERSION \"${QAL_VERSION}\"")
    message(FATAL_ERROR "${_qal_header}: QAL_IM_JSON_VERSION is not \"${QAL_VERSION}\"")
endif()
