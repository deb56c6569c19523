/*
 * Thin dlopen, dlsym and dlclose wrappers. A failed load reports dlerror(), or a message naming
 * the path when dlerror() gives none.
 */
#include "platform/base/dynlib.h"

#include <dlfcn.h>

namespace vyx {

LibraryHandle OpenLibrary(const std::string& path, std::string* error) {
  LibraryHandle h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const char* why = ::dlerror();
    *error = why ? why : "cannot load " + path;
  }
  return h;
}

void* LibrarySymbol(LibraryHandle lib, const char* name) { return lib ? ::dlsym(lib, name) : nullptr; }

void CloseLibrary(LibraryHandle lib) {
  if (lib) ::dlclose(lib);
}

}  // namespace vyx
