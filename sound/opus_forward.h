#pragma once
// Forwarding of libopus names that a library offers under its own name: the
// real function is looked up in the system's libopus itself, never through
// the global scope, so a forwarder cannot find itself.
#include <dlfcn.h>
#include <opus.h>

#include <cstdarg>

namespace opusfwd {

inline void* Library() {
  static void* lib = dlopen("libopus.so.0", RTLD_NOW | RTLD_LOCAL);
  return lib;
}

template <typename F>
F Real(const char* name) {
  void* lib = Library();
  return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

}  // namespace opusfwd

#define OPUS_REAL(name) static const auto fn = opusfwd::Real<decltype(&name)>(#name)
