#pragma once
// Calls of a callback in flight, for whoever changes the callback: a change
// returns only once no call that read the old callback is still running, so
// the caller may then free what the old callback's user value points to.
//
// The callback is read, and Enter called, under the owner's own lock; Change
// is called under that lock right after the callback is replaced, and
// WaitOld after the lock is let go (a callback may need it in turn).
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vyx {

class CallGate {
 public:
  // A call begins; its token goes to Leave.
  int Enter() {
    std::lock_guard<std::mutex> lk(lock_);
    const int slot = static_cast<int>(epoch_ & 1);
    ++inFlight_[slot];
    return slot;
  }
  void Leave(int token) {
    std::lock_guard<std::mutex> lk(lock_);
    if (--inFlight_[token] == 0) idle_.notify_all();
  }
  // The callback was just replaced: calls entered from now on use the new
  // one. Returns what WaitOld takes.
  int Change() {
    std::lock_guard<std::mutex> lk(lock_);
    return static_cast<int>(epoch_++ & 1);
  }
  // Returns once no call entered before the Change that gave `old` runs. A
  // callback that changes its own callback cannot wait for itself: from
  // inside a call of this gate it returns at once.
  void WaitOld(int old) {
    if (Inside() == this) return;
    std::unique_lock<std::mutex> lk(lock_);
    ++waiting_;
    idle_.wait(lk, [&] { return inFlight_[old] == 0; });
    --waiting_;
  }
  // Changes now waiting for a call in flight (for tests).
  int Waiting() const {
    std::lock_guard<std::mutex> lk(lock_);
    return waiting_;
  }

  // Marks the calling thread as inside a call of `gate` for its lifetime.
  class Scope {
   public:
    explicit Scope(const CallGate* gate) : outer_(Inside()) { Inside() = gate; }
    ~Scope() { Inside() = outer_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const CallGate* outer_;
  };

 private:
  static const CallGate*& Inside() {
    static thread_local const CallGate* gate = nullptr;
    return gate;
  }

  // Calls by the parity of the epoch they began in: a change starts a new
  // epoch and waits only for the one before, so calls that keep coming
  // cannot hold it up.
  mutable std::mutex lock_;
  std::condition_variable idle_;
  uint64_t epoch_ = 0;
  int inFlight_[2] = {0, 0};
  int waiting_ = 0;
};

// Runs `call` counted as a call in flight of `gate` (entered with `token`).
template <class Call>
void RunGated(CallGate& gate, int token, Call&& call) {
  struct Leave {
    CallGate& gate;
    int token;
    ~Leave() { gate.Leave(token); }
  } leave{gate, token};
  CallGate::Scope inside(&gate);
  call();
}

}  // namespace vyx
