#pragma once
// A video-adapter framework host of our own: it loads the adapter plug-ins
// by path, resolves their factory functions by plain name into the
// framework's tables of entry points, and offers a pipeline that keeps what a
// stream delivers (and can feed a decoder, as a live view does).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/framework/qvvideo.h"
#include "platform/base/dynlib.h"

namespace vyx::adapterhost {

// One loaded plug-in. Unloading it asks the plug-in's remaining objects to
// end and waits for their threads (the plug-in does that as it goes away).
class Plugin {
 public:
  Plugin() = default;
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool Load(const std::string& path, std::string* error = nullptr);
  void Unload();
  bool loaded() const { return lib_.loaded(); }
  void* Symbol(const char* name) const;

  // The framework's tables; names the plug-in does not export stay null.
  VendorFuncsStruct Vendor() const;
  DecoderFuncsStruct Decoder() const;

 private:
  vyx::DynamicLibrary lib_;
};

// Where the build puts a plug-in: <build>/bin/<name>.so, or beside the host
// program when that is where it lives.
std::string PluginPath(const std::string& name);

// A pipeline that records heads, data units, ends and state changes, and
// optionally hands every data unit to a decoder.
class RecordingPipeline : public CQVVideoPipeline {
 public:
  struct Head {
    int32_t decoderId;
    std::vector<uint8_t> bytes;
  };
  struct Unit {
    std::vector<uint8_t> bytes;
    BOOL flag;
  };

  static RecordingPipeline* Create() { return new RecordingPipeline(); }

  void Head(int32_t nDecoderID, const uint8_t* pData, int nLen) override;
  bool Data(const uint8_t* pData, int nLen, BOOL bFlag) override;
  void End() override;
  void StateChanged() override;

  // Live view: data units go on to this decoder (and the head opens it).
  // Returns once no call of the pipeline is inside the decoder it replaces,
  // so that decoder may then be deleted (not to be called from Head or Data).
  void SetDecoder(CQVVideoDecoder* decoder);
  // Units are answered with this (true: taken).
  void SetAccept(bool accept);
  // Keep at most this many units' bytes (the count goes on).
  void SetKeep(size_t n);

  std::vector<struct Head> Heads() const;
  std::vector<Unit> Units() const;
  size_t UnitCount() const;
  int Ends() const;
  std::vector<int> States() const;  // stream states seen at each change
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs) const;
  bool WaitUnits(size_t n, int timeoutMs) const;
  bool WaitEnds(int n, int timeoutMs) const;
  bool WaitState(int state, int timeoutMs) const;
  // Whether the stream has reported this state.
  bool SawState(int state) const;
  // The stream may also be asked through the pipeline's link.
  void SetStateSource(const CQVVideoStream* stream);

 protected:
  RecordingPipeline() = default;
  ~RecordingPipeline() override = default;

 private:
  void LeaveDecoder();

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<struct Head> heads_;
  std::vector<Unit> units_;
  size_t unitCount_ = 0;
  size_t keep_ = 1u << 20;
  int ends_ = 0;
  std::vector<int> states_;
  bool accept_ = true;
  CQVVideoDecoder* decoder_ = nullptr;
  int inDecoder_ = 0;  // Head and Data calls inside decoder_ just now
  const CQVVideoStream* source_ = nullptr;
};

}  // namespace vyx::adapterhost
