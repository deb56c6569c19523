#pragma once
// Forwarding of libopus names that a library offers under its own name: the
// real function is looked up in the system's libopus itself, never through
// the global scope, so a forwarder cannot find itself.
#include <opus.h>

#include <cstdarg>

#include "platform/base/dynlib.h"

namespace opusfwd {

inline vyx::LibraryHandle Library() {
  static vyx::LibraryHandle lib = vyx::OpenLibrary("libopus.so.0");
  return lib;
}

template <typename F>
F Real(const char* name) {
  return vyx::LibraryFunction<F>(Library(), name);
}

// Hands a ctl request on. Every encoder and decoder request takes at most one
// argument, an int or a pointer, each passed in one argument slot: that slot
// goes on as it came.
template <typename State>
int Ctl(int (*fn)(State*, int, ...), State* st, int request, va_list ap) {
  if (!fn) return OPUS_INTERNAL_ERROR;
  void* arg = va_arg(ap, void*);
  return fn(st, request, arg);
}

}  // namespace opusfwd

#define OPUS_REAL(name) static const auto fn = opusfwd::Real<decltype(&name)>(#name)
