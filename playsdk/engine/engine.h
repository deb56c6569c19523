#pragma once
// The playback engine's handle table: opens recordings into players, hands
// out handles that are never reused, and answers stale handles safely.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "playsdk/engine/mediasource.h"
#include "playsdk/engine/player.h"

namespace vyxplay {

// Makes a source for a file by its extension (.nvm, else a recorder block or
// clip file); nullptr when it cannot be played.
using SourceFactory = std::unique_ptr<MediaSource> (*)(const std::string& path, int channel);
void SetBlockFileSourceFactory(SourceFactory factory);
std::unique_ptr<MediaSource> OpenSource(const std::string& path, int channel);

class Engine {
 public:
  static Engine& instance();

  // The returned handle is above 0; 0 on failure. The pictures decode as
  // the video-format setting says, or as `codec` when it names one.
  long open(std::unique_ptr<MediaSource> source, NotifyCallback callback, void* user,
            VideoCodec codec = VideoCodec::Unknown);
  long openPath(const std::string& path, int channel, NotifyCallback callback, void* user);
  bool close(long handle);
  // The player of a handle (nullptr when the handle is 0, closed or unknown).
  std::shared_ptr<Player> get(long handle);
  size_t openCount();

  // 0 auto, 1 H.264, 2 H.265.
  void setVideoFormat(int format);
  int videoFormat() const;
  // The format of a file: the setting, else its head, else its first picture.
  int videoFormatOf(const std::string& path);

  // The play controls of a handle. While synchronised play is on they act
  // on the shared clock, so on every pane: a seek moves the shared time
  // (every pane shows the picture of that time and goes on from it), a speed
  // step changes its rate, pause and resume stop and start it; a single step
  // moves this handle's pane on one picture, pausing the clock first. False
  // (0 for the speeds) for an unknown handle.
  //
  // Play: with synchronised play on and no other handle playing, the shared
  // clock starts at this handle's time; a handle that starts while others
  // play (at their end too) joins them at the shared time, speed and pause;
  // one that plays already returns the shared clock to normal speed and
  // resumes it.
  bool play(long handle, HWND window);
  bool pause(long handle, bool on);
  int fast(long handle);
  int slow(long handle);
  bool oneByOne(long handle);
  bool seek(long handle, uint32_t time);

  // On: the shared clock starts at the earliest current time of the playing
  // handles, at its speed and pause (the one ahead waits for the others);
  // again while on: no change. Off: every pane goes on from its own time at
  // its own speed.
  void synchronise(bool on);
  bool synchronised() const;

 private:
  Engine() = default;
  struct Impl;
  Impl& impl();
  std::vector<std::shared_ptr<Player>> players();
  // Tells every player of a change of the shared clock's speed or pause.
  void broadcastClock();
  int changeSpeed(long handle, int delta);
};

}  // namespace vyxplay
