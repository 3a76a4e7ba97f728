# Debian packages from the install components of cmake/install.cmake:
#   cpack -G DEB --config build/release/CPackConfig.cmake   (in the build dir)
# gives
#   libqal-im-json1     the shared library
#   libqal-im-json-dev  header, CMake package, pkg-config file, imjson
#   imserver            the server, its systemd unit and /etc/imserver/imserver.conf
# Library dependencies are found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME qal-im-json)
set(CPACK_PACKAGE_VENDOR "qal_im_json developers")
set(CPACK_PACKAGE_CONTACT "qal_im_json developers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JSON interface to an instant-messaging service")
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

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "qal_im_json shared library\n The library gives a host application a JSON interface to an\n instant-messaging service: requests in, responses and notifications out.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqal-im-json${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# ldconfig after the shared object comes and goes.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/triggers)

set(CPACK_COMPONENT_DEV_DESCRIPTION
    "qal_im_json development files\n The public C header, the CMake package (find_package(qal_im_json)), the\n pkg-config file qal_im_json.pc, and imjson, a host for trying commands.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqal-im-json-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "imserver, the instant-messaging server of qal_im_json\n Keeps its data in SQLite; runs as the systemd unit imserver.service with\n the settings in /etc/imserver/imserver.conf (loopback only by default).")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME imserver)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/postrm)

include(CPack)
