# Debian packages from the install components of cmake/install.cmake:
#   cpack -G DEB --config build/release/CPackConfig.cmake   (in the build dir)
# gives
#   libqal-im-json1     the shared library
#   libqal-im-json-dev  header, CMake package, pkg-config file, imjson
#   imserver            the server, its systemd unit and /etc/imserver/imserver.conf
# Library dependencies are found by dpkg-shlibdeps. lintian finds no error in
# them; the warnings it has are explained in packaging/debian/*/lintian-overrides
# (ctest Packages.LintClean).
set(CPACK_PACKAGE_NAME qal-im-json)
set(CPACK_PACKAGE_VENDOR "qal_im_json developers")
set(CPACK_PACKAGE_CONTACT "qal_im_json developers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

# Each description: its synopsis, then what the package holds.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "JSON interface to an instant-messaging service (shared library)
The qal_im_json library gives a host application a JSON interface to an
instant-messaging service: JSON requests in, JSON responses and notifications
out of one queue, and a small C interface for connect, login and logout.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqal-im-json${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# ldconfig after the shared object comes and goes.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/triggers)
# shlibs (for the package with the shared object): hosts linked against the
# library depend on this version or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEV_DESCRIPTION
    "development files and imjson for the qal_im_json library
The public C header qal_im_json.h, the CMake package
(find_package(qal_im_json)), the pkg-config file qal_im_json.pc, and imjson,
a host for trying the library's JSON commands from a terminal or a script.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqal-im-json-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "instant-messaging server for hosts of the qal_im_json library
imserver keeps its data in SQLite (or PostgreSQL) and runs as the systemd
unit imserver.service with the settings in /etc/imserver/imserver.conf,
loopback only by default; imadmin manages it. The demo accounts are in
/usr/share/imserver/seed.json.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME imserver)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/postrm)

include(CPack)
