// The in-process guard: faults and exceptions inside a guarded call come back
// as a result; outside any guard they still end the process.
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "platform/base/guardedcall.h"

namespace {

// The volatile globals stop the compiler from folding the division by zero or dropping the null
// store, so each helper faults at run time rather than being optimised away.
volatile int g_zero = 0;
int* volatile g_null = nullptr;

void NullWrite(void*) { *g_null = 1; }
volatile int g_sink = 0;
void DivZero(void*) { g_sink = 100 / g_zero; }
void Throw(void*) { throw std::runtime_error("boom"); }
void ThrowInt(void*) { throw 42; }
// Expected to come back as SIGILL, as both the case table and the nesting test check.
void Illegal(void*) { __builtin_trap(); }
// Raises the signal directly instead of making a real misaligned access, so the bus-error case
// does not depend on the platform's alignment rules.
void Bus(void*) { raise(SIGBUS); }
void Fine(void* out) { *static_cast<int*>(out) = 5; }

// Each call keeps a 1 KiB volatile frame and cannot be inlined, and the addition after the inner
// call keeps it from being a tail call, so the recursion uses up the stack and ends in SIGSEGV.
__attribute__((noinline)) int Recurse(int n) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(n);
  if (n < 0) return 0;  // never: the recursion ends in the fault
  return Recurse(n + 1) + pad[0];
}
void Overflow(void*) { Recurse(0); }

// A null new set makes pthread_sigmask only read the calling thread's current mask.
bool SignalBlocked(int sig) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

}  // namespace

TEST(GuardedCall, FaultsAndExceptionsComeBackAsResults) {
  struct Case {
    const char* what;
    void (*fn)(void*);
    vyx::GuardOutcome outcome;
    int signal;
  } cases[] = {
      {"null write", NullWrite, vyx::GuardOutcome::kFault, SIGSEGV},
      {"division by zero", DivZero, vyx::GuardOutcome::kFault, SIGFPE},
      {"illegal instruction", Illegal, vyx::GuardOutcome::kFault, SIGILL},
      {"bus error", Bus, vyx::GuardOutcome::kFault, SIGBUS},
      {"std exception", Throw, vyx::GuardOutcome::kException, 0},
      {"any thrown value", ThrowInt, vyx::GuardOutcome::kException, 0},
      {"stack overflow", Overflow, vyx::GuardOutcome::kFault, SIGSEGV},
      {"normal return", Fine, vyx::GuardOutcome::kReturned, 0},
  };
  // Two rounds: if a caught fault left its signal blocked or the depth raised, the second round
  // would fail where the first passed.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      int out = 0;
      vyx::GuardResult r = vyx::GuardedCall(c.fn, &out);
      EXPECT_EQ(r.outcome, c.outcome) << c.what;
      EXPECT_EQ(r.signal, c.signal) << c.what;
      EXPECT_EQ(vyx::GuardDepth(), 0) << c.what;
      // The jump back restores the signal mask: the next fault is caught too.
      EXPECT_FALSE(SignalBlocked(c.signal ? c.signal : SIGSEGV)) << c.what;
    }
  }
  int out = 0;
  EXPECT_TRUE(vyx::GuardedCall(Fine, &out).ok());
  EXPECT_EQ(out, 5);
}

TEST(GuardedCall, GuardsNestAndTheInnermostCatches) {
  int depthInside = 0;
  vyx::GuardResult inner;
  int afterInner = 0;
  vyx::GuardResult outer = vyx::Guarded([&] {
    inner = vyx::Guarded([&] {
      depthInside = vyx::GuardDepth();
      NullWrite(nullptr);
    });
    afterInner = vyx::GuardDepth();
    Illegal(nullptr);
  });
  // Inside the inner guard the depth is 2; once it catches the SIGSEGV the depth drops to 1, so
  // the later SIGILL goes to the outer guard.
  EXPECT_EQ(depthInside, 2);
  EXPECT_EQ(inner.outcome, vyx::GuardOutcome::kFault);
  EXPECT_EQ(afterInner, 1);
  EXPECT_EQ(outer.outcome, vyx::GuardOutcome::kFault);
  EXPECT_EQ(outer.signal, SIGILL);
  EXPECT_EQ(vyx::GuardDepth(), 0);
}

// Four threads each make 50 calls alternating between a null write and a division by zero, so all
// 200 faults must be caught by the faulting thread's own guard.
TEST(GuardedCall, EachThreadHasItsOwnGuards) {
  std::vector<std::thread> threads;
  std::atomic<int> caught{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (vyx::GuardedCall(i % 2 ? NullWrite : DivZero, nullptr).outcome == vyx::GuardOutcome::kFault) ++caught;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(caught.load(), 200);
}

using GuardedCallDeathTest = ::testing::Test;

TEST_F(GuardedCallDeathTest, AFaultOutsideAnyGuardStillEndsTheProcess) {
  // The threadsafe style re-runs the test binary for each death test, which the third case needs
  // because it starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vyx::GuardedCall(NullWrite, nullptr);  // handlers are installed by now
        NullWrite(nullptr);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(
      {
        vyx::GuardedCall(DivZero, nullptr);
        DivZero(nullptr);
      },
      ::testing::KilledBySignal(SIGFPE), "");
  // Another thread's guard does not cover this one.
  EXPECT_EXIT(
      {
        std::atomic<bool> inside{false};
        std::atomic<bool> done{false};
        std::thread guarded([&] {
          // This thread stays inside its guard while the main thread faults, and the process must
          // still die from SIGSEGV.
          vyx::Guarded([&] {
            inside = true;
            while (!done) std::this_thread::yield();
          });
        });
        while (!inside) std::this_thread::yield();
        NullWrite(nullptr);
        done = true;
        guarded.join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}
