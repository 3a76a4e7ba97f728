// Loads the qal_im_json shared library at run time and resolves its exports
// by their plain names, as a host does: dlopen/dlsym on POSIX systems,
// LoadLibrary/GetProcAddress on Windows.
#pragma once

#include <string>

namespace abitest {

class LibraryLoader {
  public:
    explicit LibraryLoader(const std::string& path);
    ~LibraryLoader();
    LibraryLoader(const LibraryLoader&) = delete;
    LibraryLoader& operator=(const LibraryLoader&) = delete;

    // Unloads the library (its static objects are destroyed); loaded() is
    // false afterwards.
    void unload();

    bool loaded() const { return handle_ != nullptr; }
    // Why loading failed, for the test's message.
    const std::string& error() const { return error_; }
    // The export's address, or null when the library has no such export.
    void* symbol(const char* name) const;

    // Whether the library at path is mapped into the process (a library that
    // cannot be unmapped stays even after its last unload).
    static bool resident(const std::string& path);

    template <class Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

  private:
    void* handle_ = nullptr;
    std::string error_;
};

// Ends the process at once with the code, without running anything more
// (no static destructors, no unloading), for a process that could not end
// normally.
[[noreturn]] void endProcessNow(int code);

}  // namespace abitest
