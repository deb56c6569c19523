#pragma once
// What the three SDK shims share: the core, the call log, the test controls
// and per-port slots for the SDK-shaped callbacks.
#include <atomic>
#include <cstdint>

#include "outside/vendorsdk/control.h"
#include "outside/vendorsdk/sdkengine.h"

namespace vsdk {

class Shim : public Control {
 public:
  explicit Shim(int ports) : engine(ports) {}

  // Logs the call; false when a test made calls of this name fail.
  template <class... A>
  bool enter(const char* name, A... args) {
    log.add(Call(name, args...));
    return !fails(name);
  }
  // The size an image call reports (a test may make the SDK misreport it).
  uint32_t reported(uint32_t written) const { return reportedImageSize ? reportedImageSize : written; }
  // The frame type a decode callback is told.
  int32_t frameType(int32_t type) const {
    const int32_t t = reportedFrameType.load();
    return t ? t : type;
  }

  std::vector<std::string> calls() override { return log.lines(); }
  void clearCalls() override { log.clear(); }
  void setPortCount(int ports) override { engine.setPortCount(ports); }
  int pictureCount(int port) override { return engine.pictureCount(port); }
  uint64_t pauseRests(int port) override { return engine.pauseRests(port); }
  bool soundOn(int port) override { return engine.soundOn(port); }
  uint32_t bufferedBytes(int port) override { return engine.bufferedBytes(port); }
  int rotation(int port) override { return engine.rotation(port); }
  double speed(int port) override { return engine.speed(port); }

  Engine engine;
  CallLog log;
};

template <class Fn>
struct HookSlot {
  std::atomic<Fn> fn{nullptr};
  std::atomic<intptr_t> user{0};
};

}  // namespace vsdk
