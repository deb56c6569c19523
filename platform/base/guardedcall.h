#pragma once
// Guarded calls into code we do not trust (plug-ins). A guarded call catches
// every C++ exception and, on the calling thread, the synchronous faults
// SIGSEGV, SIGBUS, SIGFPE and SIGILL: the fault jumps back to the innermost
// guard of the thread (sigsetjmp / siglongjmp over a thread-local stack of
// guards, handlers running on an alternate signal stack), and the call reports
// what ended it. Guards nest. A fault on a thread that is inside no guard is
// passed to the handler that was installed before ours, or gets the default
// action, so it still ends the process as usual.
//
// Objects living in the frames abandoned by a fault are not destroyed and
// locks taken there stay taken: a guard keeps the host alive, it does not make
// the faulting code sound.
#include <utility>

#include "platform/base/export.h"

namespace vyx {

enum class GuardOutcome {
  kReturned = 0,   // the call returned normally
  kException = 1,  // a C++ exception left the call
  kFault = 2,      // a fault signal was raised inside the call
};

struct GuardResult {
  GuardOutcome outcome = GuardOutcome::kReturned;
  int signal = 0;  // the fault signal when outcome is kFault
  bool ok() const { return outcome == GuardOutcome::kReturned; }
};

// Runs fn(context) inside a guard.
VYX_EXPORT GuardResult GuardedCall(void (*fn)(void*), void* context);

// Number of guards the calling thread is inside (0 outside any guard).
VYX_EXPORT int GuardDepth();

// Runs a callable inside a guard; `f` typically stores its result in a local
// of the caller that keeps the neutral value when the guard reports a failure.
template <class F>
GuardResult Guarded(F&& f) {
  return GuardedCall([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); },
                     const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace vyx
