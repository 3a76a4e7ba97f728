/*
 * Wraps one run-time library handle behind the same members on Windows and POSIX, chosen at
 * compile time. The constructor either fills the handle or records an error text, and symbol
 * lookup and unloading both test that handle first.
 */
#include "abi/LibraryLoader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace abitest {

#if defined(_WIN32)

LibraryLoader::LibraryLoader(const std::string& path) {
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (handle_ == nullptr) error_ = "LoadLibrary error " + std::to_string(GetLastError());
}

LibraryLoader::~LibraryLoader() {
    unload();
}

void LibraryLoader::unload() {
    if (handle_ != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
    // Clearing the handle lets the destructor run after an explicit unload without releasing the
    // library twice.
    handle_ = nullptr;
}

void endProcessNow(int code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    // Keeps the [[noreturn]] promise should TerminateProcess fail and return.
    std::abort();
}

void* LibraryLoader::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

bool LibraryLoader::resident(const std::string& path) {
    // GetModuleHandleA takes no reference, so there is nothing to give back.
    return GetModuleHandleA(path.c_str()) != nullptr;
}

#else

LibraryLoader::LibraryLoader(const std::string& path) {
    // RTLD_NOW makes unresolved functions fail here rather than at their first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = dlerror();
}

LibraryLoader::~LibraryLoader() {
    unload();
}

void LibraryLoader::unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

void endProcessNow(int code) {
    _exit(code);
}

void* LibraryLoader::symbol(const char* name) const {
    // On glibc a null handle equals RTLD_DEFAULT, so dlsym would search the whole process.
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}

bool LibraryLoader::resident(const std::string& path) {
    // RTLD_NOLOAD finds a mapped library without loading it; the reference
    // it takes is given back at once.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

#endif

}  // namespace abitest
