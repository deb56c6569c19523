#pragma once
// The playback engine's handle table: opens recordings into players, hands
// out handles that are never reused, and answers stale handles safely.
#include <cstdint>
#include <memory>
#include <string>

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

  // Starts play of a handle. With synchronised play on and no other handle
  // playing, the shared clock starts at this handle's time: handles opened
  // after synchronisation was switched on start together from their start.
  bool play(long handle, HWND window);

  void synchronise(bool on);
  bool synchronised() const;

 private:
  Engine() = default;
  struct Impl;
  Impl& impl();
};

}  // namespace vyxplay
