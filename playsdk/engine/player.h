#pragma once
// One play handle: a recording, a player thread that decodes, paces and
// presents its pictures into a window, and the controls the play bar uses.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playsdk/engine/catchup.h"
#include "playsdk/engine/mediasource.h"
#include "platform/base/wintypes.h"
#include "platform/window/picture.h"
#include "playsdk/engine/videopipeline.h"

namespace vyxplay {

// (handle, current time in recorder seconds, user value); may run on the
// player thread.
using NotifyCallback = void (*)(int32_t handle, uint32_t time, void* user);

// The clock all handles follow while synchronised play is on.
class SyncClock {
 public:
  static SyncClock& instance();
  void enable(bool on, int64_t mediaMs);
  bool enabled() const { return enabled_.load(); }
  // The shared media time now, in ms.
  int64_t nowMs() const;
  // Wall time (monotonic µs) at which media time `ms` is due.
  int64_t dueUs(int64_t ms) const;

 private:
  std::atomic<bool> enabled_{false};
  mutable std::mutex m_;
  int64_t wall0Us_ = 0;
  int64_t media0Ms_ = 0;
};

class Player {
 public:
  Player(long handle, std::unique_ptr<MediaSource> source, VideoCodec codec, NotifyCallback callback, void* user);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Starts play into `window` (again: back to normal speed, resumed).
  bool play(HWND window);
  void pause(bool on);
  // Ends play: when this returns the thread is gone and no callback runs.
  bool stop();
  int fast();
  int slow();
  int speed() const { return speed_.load(); }
  // One picture on, pausing first when playing.
  void oneByOne();
  void seek(uint32_t time);

  uint32_t startTime() const { return source_->startTime(); }
  uint32_t endTime() const { return source_->endTime(); }
  uint32_t curTime() const { return static_cast<uint32_t>(curMs_.load() / 1000); }
  int64_t curTimeMs() const { return curMs_.load(); }
  uint32_t channel() const { return source_->channel(); }
  uint32_t width() const;
  uint32_t height() const;
  bool playing() const { return running_.load(); }
  bool paused() const;
  bool ended() const { return ended_.load(); }
  uint64_t presentedCount() const { return presented_.load(); }
  // Times the play thread came to rest (paused with no step left, or at the
  // end) and found nothing to do: once it rose after a pause, no picture
  // comes until the next control.
  uint64_t restCount() const { return rests_.load(); }

  // The newest position line played ("" when none since the start or the
  // last seek).
  std::string position() const;

  // Writes the newest picture at its own size as a 32-bit BMP.
  bool snapshot(const std::string& path);

  void setSoundOn(bool on);
  bool soundOn() const { return soundOn_.load(); }
  void setVolume(uint16_t v) { volume_.store(v); }
  uint16_t volume() const { return volume_.load(); }

 private:
  void run();
  void presentBlack();
  void refitLastPicture(HWND window);
  // True when `w` can show a picture; its client rectangle in *rc.
  static bool haveWindowFor(HWND w, RECT* rc = nullptr);
  void playSound(const MediaUnit& unit);
  void takePosition(const MediaUnit& unit);
  // Waits until wall time dueUs or a control change; true when it was a change.
  bool waitUntil(int64_t dueUs, std::unique_lock<std::mutex>& lk);
  void reanchor(int64_t mediaMs);

  const long handle_;
  std::unique_ptr<MediaSource> source_;
  NotifyCallback callback_;
  void* user_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
  HWND window_ = nullptr;
  bool stopRequested_ = false;
  bool paused_ = false;
  int steps_ = 0;
  bool seekPending_ = false;
  int64_t seekMs_ = 0;
  uint64_t controlGeneration_ = 0;  // bumped by every control change
  int64_t anchorWallUs_ = 0;
  int64_t anchorMediaMs_ = 0;

  std::atomic<bool> running_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> speed_{0};
  std::atomic<int64_t> curMs_{0};
  std::atomic<uint64_t> presented_{0};
  std::atomic<uint64_t> rests_{0};
  std::atomic<bool> soundOn_{false};
  std::atomic<uint16_t> volume_{0xFFFF};

  std::mutex pipelineMutex_;  // the pipeline's last picture, read by snapshots
  VideoPipeline pipeline_;
  CatchUp catchUp_;          // play thread only
  bool newestShown_ = true;  // the newest decoded picture reached the window (pipeline lock)
  vyx::Picture black_;
  std::vector<int16_t> pcm_;  // decoded sound, reused
  mutable std::mutex positionMutex_;
  std::string position_;
};

}  // namespace vyxplay
