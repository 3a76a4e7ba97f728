// The qal_im_json shared library, loaded the way a host loads it: dlopen,
// then every function imjson calls resolved by its exported name.
#pragma once

#include <memory>
#include <string>

#include "qal_im_json.h"

namespace imjson {

struct LibraryApi {
    decltype(&::ImInit) ImInit = nullptr;
    decltype(&::ImUnInit) ImUnInit = nullptr;
    decltype(&::ImConnectToServer) ImConnectToServer = nullptr;
    decltype(&::ImLogin) ImLogin = nullptr;
    decltype(&::ImFreeAck) ImFreeAck = nullptr;
    decltype(&::ImLogout) ImLogout = nullptr;
    decltype(&::IMRecvMsgImport) IMRecvMsgImport = nullptr;
    decltype(&::IMWaitMsgExport) IMWaitMsgExport = nullptr;
    decltype(&::IMFreeExportMsg) IMFreeExportMsg = nullptr;
    decltype(&::ImSetConnectionCallback) ImSetConnectionCallback = nullptr;
    decltype(&::ImSetReconnect) ImSetReconnect = nullptr;
};

class Library {
  public:
    // Loads path and resolves every function; null with error set when the
    // file cannot be loaded or lacks one of them.
    static std::unique_ptr<Library> load(const std::string& path, std::string& error);
    // The library stays loaded until the process ends: unloading it at exit
    // frees nothing the process still needs, and would take the library's
    // process-wide objects out of sight of leak checkers (they would show as
    // leaks from an unknown module).
    ~Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const LibraryApi& api() const { return api_; }

  private:
    explicit Library(void* handle) : handle_(handle) {}
    [[maybe_unused]] void* handle_;  // kept loaded for the process
    LibraryApi api_;
};

// Where imjson looks for the library when --library is not given: next to
// the build's imjson (../../im/json/libqal_im_json.so from its directory)
// when that file exists, else the plain name for the loader's search path.
std::string defaultLibraryPath(const std::string& programPath);

}  // namespace imjson
