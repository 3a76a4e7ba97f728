/*
 * Loads the shared library and fills a table of function pointers by exported name, through which
 * the session makes its library calls. A caller gets either a complete table or null with an
 * error.
 */
#include "Library.h"

#include <dlfcn.h>

#include <filesystem>

namespace imjson {
namespace {

// Collects a name that dlsym cannot find instead of stopping, so one error lists all that are
// absent, as in "ImInit, ImLogin".
template <class Function>
bool resolve(void* handle, const char* name, Function& target, std::string& missing) {
    target = reinterpret_cast<Function>(dlsym(handle, name));
    if (target == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    return target != nullptr;
}

}  // namespace

std::unique_ptr<Library> Library::load(const std::string& path, std::string& error) {
    // RTLD_NOW makes undefined functions fail here rather than at their first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }
    std::unique_ptr<Library> library(new Library(handle));
    LibraryApi& api = library->api_;
    std::string missing;
    resolve(handle, "ImInit", api.ImInit, missing);
    resolve(handle, "ImUnInit", api.ImUnInit, missing);
    resolve(handle, "ImConnectToServer", api.ImConnectToServer, missing);
    resolve(handle, "ImLogin", api.ImLogin, missing);
    resolve(handle, "ImFreeAck", api.ImFreeAck, missing);
    resolve(handle, "ImLogout", api.ImLogout, missing);
    resolve(handle, "IMRecvMsgImport", api.IMRecvMsgImport, missing);
    resolve(handle, "IMWaitMsgExport", api.IMWaitMsgExport, missing);
    resolve(handle, "IMFreeExportMsg", api.IMFreeExportMsg, missing);
    resolve(handle, "ImSetConnectionCallback", api.ImSetConnectionCallback, missing);
    resolve(handle, "ImSetReconnect", api.ImSetReconnect, missing);
    if (!missing.empty()) {
        error = path + " does not export " + missing;
        return nullptr;
    }
    return library;
}

std::string defaultLibraryPath(const std::string& programPath) {
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::weakly_canonical(programPath, ignored);
    // Drops the program's name and two directories: /b/tools/imjson/imjson leads to
    // /b/im/json/libqal_im_json.so. The path was made canonical first, so a symbolic link to the
    // program is followed to its real place.
    const std::filesystem::path built =
        self.parent_path().parent_path().parent_path() / "im" / "json" / "libqal_im_json.so";
    if (std::filesystem::exists(built, ignored)) return built.string();
    return "libqal_im_json.so.1";
}

}  // namespace imjson
