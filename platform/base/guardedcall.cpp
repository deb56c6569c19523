#include "platform/base/guardedcall.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vyx {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

struct GuardFrame {
  sigjmp_buf env;
  GuardFrame* outer;
  volatile int signal;
};

// Initial-exec TLS: the handler reads it without any lazy allocation.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_top = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;

struct sigaction g_previous[kSignalCount];

int IndexOf(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kFaultSignals[i] == sig) return i;
  return -1;
}

void OnFault(int sig, siginfo_t* info, void* uctx) {
  GuardFrame* frame = t_top;
  if (frame) {
    frame->signal = sig;
    siglongjmp(frame->env, 1);
  }
  // Not inside a guard: behave as if we were never installed.
  int i = IndexOf(sig);
  const struct sigaction& prev = g_previous[i];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, uctx);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // Default action: restore it and let the signal take the process down. A
  // hardware fault repeats when the instruction runs again; a sent signal is
  // raised again here and delivered as soon as the handler returns.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (!info || info->si_code <= 0) raise(sig);
}

void InstallHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kFaultSignals[i], &sa, &g_previous[i]);
  }
}

// Each thread that enters a guard gets an alternate signal stack (unless it
// already has one), so that even a stack overflow inside the call can be
// caught. It is released when the thread ends.
class AltStack {
 public:
  AltStack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    size_t size = 64 * 1024;
    mem_ = std::malloc(size);
    if (!mem_) return;
    stack_t ss;
    ss.ss_sp = mem_;
    ss.ss_size = size;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
      std::free(mem_);
      mem_ = nullptr;
    }
  }
  ~AltStack() {
    if (!mem_) return;
    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    std::free(mem_);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  void* mem_ = nullptr;
};

void Prepare() {
  static std::once_flag once;
  std::call_once(once, InstallHandlers);
  thread_local AltStack alt;
  (void)alt;
}

// Kept out of line so that the frame holding the jump buffer outlives fn.
__attribute__((noinline)) GuardResult Enter(GuardFrame& frame, void (*fn)(void*), void* context) {
  GuardResult r;
  frame.outer = t_top;
  frame.signal = 0;
  if (sigsetjmp(frame.env, 1) == 0) {
    t_top = &frame;
    ++t_depth;
    try {
      fn(context);
    } catch (...) {
      r.outcome = GuardOutcome::kException;
    }
  } else {
    r.outcome = GuardOutcome::kFault;
    r.signal = frame.signal;
  }
  t_top = frame.outer;
  --t_depth;
  return r;
}

}  // namespace

GuardResult GuardedCall(void (*fn)(void*), void* context) {
  Prepare();
  GuardFrame frame;
  return Enter(frame, fn, context);
}

int GuardDepth() { return t_depth; }

}  // namespace vyx
