/*
 * Loads adapter plug-ins and provides a pipeline that records what a stream delivers. Plugin wraps
 * one dynamic library, and Vendor and Decoder resolve factory names into the framework's tables.
 * RecordingPipeline keeps all of its records under the single mutex m_, and every callback
 * notifies cv_ after changing them. Calls into the decoder run outside the lock and are counted in
 * inDecoder_, so SetDecoder can wait until no call still uses the decoder it replaced.
 */
#include "outside/adapterhost/adapterhost.h"

#include <chrono>

#include "platform/base/fileutil.h"

namespace vyx::adapterhost {

Plugin::~Plugin() { Unload(); }

bool Plugin::Load(const std::string& path, std::string* error) { return lib_.Open(path, error); }

void Plugin::Unload() { lib_.Close(); }

void* Plugin::Symbol(const char* name) const { return lib_.Symbol(name); }

// Each field is looked up by its plain exported name, so a missing export leaves that field null.
// The finder and storage entries are stored without a cast.
VendorFuncsStruct Plugin::Vendor() const {
  VendorFuncsStruct f;
  f.GetVendorIDs = reinterpret_cast<PFN_GetVendorIDs>(Symbol("GetVendorIDs"));
  f.CreateVideoDevice = reinterpret_cast<PFN_CreateVideoDevice>(Symbol("CreateVideoDevice"));
  f.CreateVideoLiveStream = reinterpret_cast<PFN_CreateVideoLiveStream>(Symbol("CreateVideoLiveStream"));
  f.CreateVideoPTZ = reinterpret_cast<PFN_CreateVideoPTZ>(Symbol("CreateVideoPTZ"));
  f.CreateVideoFinder = Symbol("CreateVideoFinder");
  f.CreateVideoDeviceFinder = Symbol("CreateVideoDeviceFinder");
  f.CreateVideoRecordStream = reinterpret_cast<PFN_CreateVideoRecordStream>(Symbol("CreateVideoRecordStream"));
  f.CreateVideoStorageDevice = Symbol("CreateVideoStorageDevice");
  return f;
}

DecoderFuncsStruct Plugin::Decoder() const {
  DecoderFuncsStruct f;
  f.GetDecoderIDs = reinterpret_cast<PFN_GetDecoderIDs>(Symbol("GetDecoderIDs"));
  f.CreateVideoDecoder = reinterpret_cast<PFN_CreateVideoDecoder>(Symbol("CreateVideoDecoder"));
  f.CreateVideoWriter = reinterpret_cast<PFN_CreateVideoWriter>(Symbol("CreateVideoWriter"));
  f.CreateVideoRecordStream = reinterpret_cast<PFN_CreateVideoRecordStream>(Symbol("CreateVideoRecordStream"));
  f.CreateVideoRecordDownloader = Symbol("CreateVideoRecordDownloader");
  return f;
}

// The lookup prefers <program folder>/<name>.so when that file exists. Otherwise it uses
// $VYX_BUILD_DIR/bin/<name>.so if the variable is set and non-empty, so "Ven_QORS" with /b gives
// /b/bin/Ven_QORS.so. Failing both, it returns the missing beside path, and Load then reports the
// error.
std::string PluginPath(const std::string& name) {
  std::string beside = JoinPath(ExecutableFolder(), name + ".so");
  if (FileExists(beside)) return beside;
  const char* build = std::getenv("VYX_BUILD_DIR");
  if (build && *build) return JoinPath(JoinPath(build, "bin"), name + ".so");
  return beside;
}

// ---------------------------------------------------------------------------
void RecordingPipeline::Head(int32_t nDecoderID, const uint8_t* pData, int nLen) {
  CQVVideoDecoder* dec;
  {
    std::lock_guard<std::mutex> lk(m_);
    // A negative nLen stores an empty copy, while Open below still receives nLen as given. Raising
    // inDecoder_ inside the same lock that read decoder_ keeps SetDecoder from returning while
    // this call still holds the old pointer.
    heads_.push_back({nDecoderID, std::vector<uint8_t>(pData, pData + (nLen > 0 ? nLen : 0))});
    dec = decoder_;
    if (dec) ++inDecoder_;
  }
  // The decoder runs unlocked so that a slow decoder never blocks the getters or the other
  // callbacks.
  if (dec) {
    dec->Open(pData, nLen, 0);
    LeaveDecoder();
  }
  cv_.notify_all();
}

bool RecordingPipeline::Data(const uint8_t* pData, int nLen, BOOL bFlag) {
  CQVVideoDecoder* dec;
  bool accept;
  {
    std::lock_guard<std::mutex> lk(m_);
    accept = accept_;
    dec = decoder_;
    if (dec) ++inDecoder_;
    ++unitCount_;
    // Every unit is counted, but bytes are stored only while fewer than keep_ are held, so
    // SetKeep(0) stores none.
    if (units_.size() < keep_) units_.push_back({std::vector<uint8_t>(pData, pData + (nLen > 0 ? nLen : 0)), bFlag});
  }
  if (dec) {
    dec->Input(pData, nLen, 0);
    LeaveDecoder();
  }
  cv_.notify_all();
  return accept;
}

void RecordingPipeline::End() {
  {
    std::lock_guard<std::mutex> lk(m_);
    ++ends_;
  }
  cv_.notify_all();
}

void RecordingPipeline::StateChanged() {
  {
    std::lock_guard<std::mutex> lk(m_);
    // A state is recorded only after SetStateSource, read from the stream while m_ is held.
    if (source_) states_.push_back(source_->GetState());
  }
  cv_.notify_all();
}

void RecordingPipeline::SetDecoder(CQVVideoDecoder* decoder) {
  std::unique_lock<std::mutex> lk(m_);
  decoder_ = decoder;
  // The new pointer is published first, and then SetDecoder waits for every counted call to leave,
  // including calls that already took the new decoder.
  cv_.wait(lk, [&] { return inDecoder_ == 0; });
}

void RecordingPipeline::LeaveDecoder() {
  {
    std::lock_guard<std::mutex> lk(m_);
    --inDecoder_;
  }
  cv_.notify_all();
}

void RecordingPipeline::SetAccept(bool accept) {
  std::lock_guard<std::mutex> lk(m_);
  accept_ = accept;
}

void RecordingPipeline::SetKeep(size_t n) {
  std::lock_guard<std::mutex> lk(m_);
  keep_ = n;
}

void RecordingPipeline::SetStateSource(const CQVVideoStream* stream) {
  std::lock_guard<std::mutex> lk(m_);
  source_ = stream;
}

std::vector<struct RecordingPipeline::Head> RecordingPipeline::Heads() const {
  std::lock_guard<std::mutex> lk(m_);
  return heads_;
}

std::vector<RecordingPipeline::Unit> RecordingPipeline::Units() const {
  std::lock_guard<std::mutex> lk(m_);
  return units_;
}

size_t RecordingPipeline::UnitCount() const {
  std::lock_guard<std::mutex> lk(m_);
  return unitCount_;
}

int RecordingPipeline::Ends() const {
  std::lock_guard<std::mutex> lk(m_);
  return ends_;
}

std::vector<int> RecordingPipeline::States() const {
  std::lock_guard<std::mutex> lk(m_);
  return states_;
}

bool RecordingPipeline::WaitFor(const std::function<bool()>& pred, int timeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // pred runs without m_ because the predicates lock m_ themselves. The 10 ms wait bounds a notify
  // missed between the check and the wait. A predicate that is true at the deadline still yields
  // true.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, std::chrono::milliseconds(10));
  }
  return true;
}

bool RecordingPipeline::WaitUnits(size_t n, int timeoutMs) const {
  return WaitFor([&] { return UnitCount() >= n; }, timeoutMs);
}

bool RecordingPipeline::WaitEnds(int n, int timeoutMs) const {
  return WaitFor([&] { return Ends() >= n; }, timeoutMs);
}

bool RecordingPipeline::SawState(int state) const {
  std::lock_guard<std::mutex> lk(m_);
  for (int v : states_)
    if (v == state) return true;
  return false;
}

bool RecordingPipeline::WaitState(int state, int timeoutMs) const {
  return WaitFor([&] { return SawState(state); }, timeoutMs);
}

}  // namespace vyx::adapterhost
