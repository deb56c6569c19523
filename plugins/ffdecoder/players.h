#pragma once
// The player behind every open handle: a stream player fed unit by unit, or a
// file player that reads a media file on a thread of its own. Both own a
// decoder core and a smoothing filter.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plugins/ffdecoder/decodecore.h"
#include "plugins/ffdecoder/smoothing.h"

struct AVFormatContext;
struct AVBSFContext;

namespace ffdec {

// What every player of a plug-in shares: which plug-in it is and its INI file.
struct PluginEnv {
  Variant variant;
  std::string iniPath;  // empty: no INI file
  WAVEFORMATEX audioFormat;
};

class Player {
 public:
  explicit Player(const PluginEnv& env);
  virtual ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  virtual bool open();  // the codec
  virtual void close();
  void setWindow(HWND wnd);
  HWND window() const { return wnd_; }
  bool inputHeader(const uint8_t* data, int length);
  int inputData(const uint8_t* data, uint32_t length, int type, uint64_t timestamp, int frameRate);
  virtual bool play();
  virtual bool pause(bool paused);
  virtual bool stop();
  virtual double position() const { return 0.0; }
  virtual bool setPosition(double pos);
  virtual double length() const { return 0.0; }
  bool slower();
  bool faster();
  virtual bool setSpeed(double speed);
  double speed() const { return speed_; }
  void resetBuffer();
  void setPlayMode(int mode);
  bool smoothing() const { return smoothing_; }

  DecodeCore& core() { return core_; }
  SmoothingFilter& filter() { return *filter_; }

 protected:
  const PluginEnv env_;
  DecodeCore core_;
  std::unique_ptr<SmoothingFilter> filter_;
  HWND wnd_ = nullptr;
  std::atomic<bool> paused_{false};
  std::atomic<double> speed_{1.0};
  bool smoothing_ = false;
  int lastRate_ = 0;
};

class StreamPlayer : public Player {
 public:
  using Player::Player;
  ~StreamPlayer() override;
  bool play() override;  // hooks the video window again
  bool stop() override;  // pictures still in the decoder come out; unhooks the window
};

class FilePlayer : public Player {
 public:
  FilePlayer(const PluginEnv& env, std::string path);
  ~FilePlayer() override;

  bool open() override;  // the file and the codec
  void close() override;
  bool play() override;
  bool pause(bool paused) override;
  // Refused (false) from inside the player's own callbacks.
  bool stop() override;
  double position() const override;
  bool setPosition(double pos) override;
  // Length of the file in seconds.
  double length() const override;
  // A speed of 0 or below is refused.
  bool setSpeed(double speed) override;
  bool readerRunning() const { return reader_.joinable(); }

 private:
  void stopReader();
  void run();
  void readOne();
  void readPacket();
  void decodePacket();
  bool seekTo(double fraction);

  const std::string path_;
  vyx::Event wake_{true, false};
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex demuxLock_;
  AVFormatContext* fmt_ = nullptr;
  AVBSFContext* bsf_ = nullptr;
  AVPacket* pkt_ = nullptr;
  int videoStream_ = -1;
  int64_t durationUs_ = 0;
  int64_t fileSize_ = 0;
  std::atomic<int64_t> bytesRead_{0};
  bool atEnd_ = false;
};

}  // namespace ffdec
