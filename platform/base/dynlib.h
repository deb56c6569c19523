#pragma once
// The one wrapper for loading shared objects at run time. Libraries load with
// every symbol bound at once and kept local (RTLD_NOW | RTLD_LOCAL), so that
// two plug-ins exporting the same names never bind to each other.
#include <string>

#include "platform/base/export.h"

namespace vyx {

using LibraryHandle = void*;

// The loaded library, or nullptr with *error set to the loader's reason.
VYX_EXPORT LibraryHandle OpenLibrary(const std::string& path, std::string* error = nullptr);
// The address of `name` in lib; nullptr when lib is nullptr or has no such name.
VYX_EXPORT void* LibrarySymbol(LibraryHandle lib, const char* name);
// Drops one load of lib (nothing for nullptr).
VYX_EXPORT void CloseLibrary(LibraryHandle lib);

template <class F>
F LibraryFunction(LibraryHandle lib, const char* name) {
  return reinterpret_cast<F>(LibrarySymbol(lib, name));
}

// Owns one load of a library and drops it when destroyed.
class VYX_EXPORT DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& o) noexcept : handle_(o.Release()) {}
  DynamicLibrary& operator=(DynamicLibrary&& o) noexcept {
    if (this != &o) {
      Close();
      handle_ = o.Release();
    }
    return *this;
  }

  // Closes what was loaded, then loads path; false with *error set on failure.
  bool Open(const std::string& path, std::string* error = nullptr) {
    Close();
    handle_ = OpenLibrary(path, error);
    return handle_ != nullptr;
  }
  void Close() {
    CloseLibrary(handle_);
    handle_ = nullptr;
  }
  bool loaded() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const { return LibrarySymbol(handle_, name); }
  template <class F>
  F Function(const char* name) const {
    return LibraryFunction<F>(handle_, name);
  }
  LibraryHandle handle() const { return handle_; }
  // Gives up ownership: the library stays loaded.
  LibraryHandle Release() {
    LibraryHandle h = handle_;
    handle_ = nullptr;
    return h;
  }

 private:
  LibraryHandle handle_ = nullptr;
};

}  // namespace vyx
