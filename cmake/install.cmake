# What `cmake --install` puts where, in three components that become the
# Debian packages of cmake/packages.cmake:
#   runtime  the shared library, libqal_im_json.so.MAJOR
#   dev      the public header, the libqal_im_json.so link, the CMake package
#            (find_package(qal_im_json) -> qal_im_json::qal_im_json), the
#            pkg-config file qal_im_json.pc, and imjson
#   server   imserver, its systemd unit and its default settings
# Every installed file is found relative to the prefix, so the tree can be
# installed anywhere (cmake --install build --prefix DIR) and still be used.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(qal_im_json PROPERTIES VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR})

set(QAL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qal_im_json)

install(TARGETS qal_im_json EXPORT qal_im_jsonTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/im/json/include/qal_im_json.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT qal_im_jsonTargets NAMESPACE qal_im_json:: DESTINATION ${QAL_CMAKE_PACKAGE_DIR}
        COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/qal_im_jsonConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/packaging/qal_im_jsonConfig.cmake
                              INSTALL_DESTINATION ${QAL_CMAKE_PACKAGE_DIR})
# A host built against 1.x runs with any later 1.y: the soname carries only
# the major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/qal_im_jsonConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/qal_im_jsonConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/qal_im_jsonConfigVersion.cmake
        DESTINATION ${QAL_CMAKE_PACKAGE_DIR} COMPONENT dev)

# pkg-config: the prefix is worked out from the file's own place (pcfiledir),
# so a tree installed under another prefix than the configured one still works.
file(RELATIVE_PATH QAL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QAL_PC_TO_PREFIX "${QAL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/qal_im_json.pc.in
               ${PROJECT_BINARY_DIR}/packaging/qal_im_json.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/qal_im_json.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# An installed imjson loads the library installed beside it: the bare name it
# falls back to is searched in its run path first.
set_target_properties(imjson PROPERTIES INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS imjson RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev)

install(TARGETS imserver imadmin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# The unit and the settings are those of a system-wide install: /etc and
# /lib/systemd whatever the prefix, as Debian's packages place them.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/imserver.service
        DESTINATION /lib/systemd/system COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/imserver.conf
        DESTINATION /etc/imserver COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/imserver.logrotate
        DESTINATION /etc/logrotate.d RENAME imserver COMPONENT server EXCLUDE_FROM_ALL)
# The demo accounts are data the server reads (its settings name the file),
# not documentation that slim systems may strip.
install(FILES ${PROJECT_SOURCE_DIR}/data/seed.json
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/imserver COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/docs/server.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/imserver COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# Compresses source into destination as Debian keeps documentation: gzip at
# its best level, without a name or time in the header (so the bytes are the
# same at every build).
function(qal_gzip source destination)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${destination}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${source}: ${failed}")
    endif()
endfunction()

# The manual pages: imserver and imadmin with the server, imjson with the
# development files.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(page imserver imadmin imjson)
    qal_gzip(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/man/imserver.1.gz ${PROJECT_BINARY_DIR}/man/imadmin.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES ${PROJECT_BINARY_DIR}/man/imjson.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT dev)

# What every Debian package carries in /usr/share/doc/PACKAGE: the copyright
# (machine-readable) and the Debian changelog; a package's lintian overrides,
# each explained in its file (packaging/debian). For the packages only.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog QAL_DEBIAN_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QAL_DEBIAN_CHANGELOG_TOP MATCHES "^qal-im-json \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog: its first entry is not version "
                        "${PROJECT_VERSION}: ${QAL_DEBIAN_CHANGELOG_TOP}")
endif()
qal_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(package runtime:libqal-im-json${PROJECT_VERSION_MAJOR} dev:libqal-im-json-dev
        server:imserver)
    string(REPLACE ":" ";" package ${package})
    list(GET package 0 component)
    list(GET package 1 name)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                  ${PROJECT_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component}
            EXCLUDE_FROM_ALL)
    if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/debian/${component}/lintian-overrides)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/${component}/lintian-overrides
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${name}
                COMPONENT ${component} EXCLUDE_FROM_ALL)
    endif()
endforeach()
