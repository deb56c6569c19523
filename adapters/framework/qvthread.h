#pragma once
// Threads of the framework objects. An object's thread may delete the object
// it runs; the module keeps the thread itself and joins it once it has ended,
// so no thread outlives the module and none is left detached.
#include <cstddef>
#include <functional>

namespace qv {

// Runs `fn` on a new thread; false when no thread could be made.
bool StartThread(std::function<void()> fn);
// Number of threads started and not yet ended.
size_t RunningThreads();
// Asks every live object to end, then waits for every thread to end and
// joins it. Called when the module goes away; tests call it too.
void EndAllAndJoin();
// Waits up to `ms` for every thread to end (without asking); true when none runs.
bool WaitThreadsIdle(unsigned ms);
// What the module does when it goes away, after every object and thread has
// ended (one function; a later call replaces it). Called once the module's
// statics are made, never from a static initializer.
void AtUnloadAfterEnd(void (*fn)());

}  // namespace qv
