/*
 * Engine() returns the installed PlayEngine, which is the built-in real one by default;
 * SetPlayEngine swaps it, and nullptr restores the real one.
 */
#include "player/app/playengine.h"

#include <atomic>

namespace {
PlayEngine g_realEngine;
std::atomic<PlayEngine*> g_engine{&g_realEngine};
}  // namespace

PlayEngine& Engine() { return *g_engine.load(std::memory_order_acquire); }

void SetPlayEngine(PlayEngine* engine) { g_engine.store(engine ? engine : &g_realEngine, std::memory_order_release); }
