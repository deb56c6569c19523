#pragma once
// The video-adapter framework classes shared by the adapter plug-ins and the
// framework host: device and record descriptions, the pipeline through which
// a stream hands data to the host, and the abstract bases of devices, streams,
// live streams, pan-tilt-zoom controls, writers, decoders and record streams.
//
// The host calls the operations by name. The "slot" numbers in the comments
// are the positions the operations have in the framework's original table of
// virtual operations (the object base's five come first, so the framework's
// own begin at 5); they document the order and nothing depends on them.
//
// Ownership: the host creates objects through the plug-ins' factory functions.
// Devices, streams and PTZ controls that were started delete themselves when
// their threads end, after a stop; the host must not touch them after stopping
// them. An object that was never started is deleted by the host. Pipelines
// are reference-counted; each stream holds one reference for its whole life.
#include <atomic>
#include <cstdint>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

// Four ASCII letters read as a little-endian int32.
constexpr int32_t QVFourCC(char a, char b, char c, char d) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
      (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24));
}
constexpr int32_t QV_ID_QORS = QVFourCC('Q', 'O', 'R', 'S');  // 0x53524F51
constexpr int32_t QV_ID_NULL = QVFourCC('N', 'U', 'L', 'L');
constexpr int32_t QV_ID_KVBN = QVFourCC('K', 'V', 'B', 'N');
static_assert(QV_ID_QORS == 0x53524F51);

// Description of one device, copied by value everywhere. The fields the
// adapters do not read are kept for the host as they are.
struct CQVVideoDeviceDesc {
  int32_t m_nVendorID = 0;
  std::string m_sHost;
  int m_nPort = 0;
  std::string m_sUser;
  std::string m_sPassword;
  int m_nParam1 = 0;  // sent on the wire after the vendor ID; the finder's list length
  std::string m_sParam1;
  int m_nParam2 = 0;
  int m_nParam3 = 0;
  std::string m_sParam2;
};

struct CQVVideoDeviceAssoc {
  int32_t m_nID = QV_ID_NULL;
  CQVVideoDeviceDesc m_desc;
  int m_nParam1 = 0;
  int m_nParam2 = 0;
};

// One recorded file offered by a record source. Copies are deep.
struct CQVVideoRecord {
  std::string m_sName;
  int m_nParam = 0;
  int64_t m_tStart = 0;  // calendar times, seconds
  int64_t m_tEnd = 0;
  int64_t m_nSize = 0;
  int32_t m_nDecoderID = 0;
  std::vector<uint8_t> m_extra;
};

// What the host gives a decoder: the output window and a device description.
struct CQVVideoDecoderDesc {
  int m_nParam0 = 0;
  HWND m_hWnd = nullptr;
  int m_nParam2 = 0;
  int m_nParam3 = 0;
  CQVVideoDeviceDesc m_device;
  int m_nExtra[5] = {0, 0, 0, 0, 0};
};

class CQVVideoStream;

// The host's sink for one stream. Its operations are the host's; the base
// keeps the reference count and the link back to the feeding stream.
class CQVVideoPipeline {
 public:
  CQVVideoPipeline() = default;
  CQVVideoPipeline(const CQVVideoPipeline&) = delete;
  CQVVideoPipeline& operator=(const CQVVideoPipeline&) = delete;

  long AddRef() { return m_nRef.fetch_add(1) + 1; }
  // Deletes the pipeline when the count falls below 1.
  long Release() {
    long n = m_nRef.fetch_sub(1) - 1;
    if (n < 1) delete this;
    return n;
  }
  long RefCount() const { return m_nRef.load(); }

  virtual void Head(int32_t nDecoderID, const uint8_t* pData, int nLen) = 0;  // slot 5
  virtual bool Data(const uint8_t* pData, int nLen, BOOL bFlag) = 0;          // slot 6: true when taken
  virtual void End() = 0;                                                     // slot 7
  virtual void StateChanged() {}                                              // slot 8

  // The stream that feeds this pipeline (set by the stream while it lives).
  using StreamOp = bool (*)(CQVVideoStream* stream, int a, int b, int c, int d);
  void AttachStream(CQVVideoStream* stream, StreamOp op) {
    std::lock_guard<std::mutex> lk(m_streamLock);
    m_pStream = stream;
    m_pfnStreamOp = op;
  }
  // Calls the feeding stream's control operation; false when no stream is
  // attached. The stream cannot go away during the call.
  bool CallStream(int a, int b, int c, int d) {
    std::lock_guard<std::mutex> lk(m_streamLock);
    return m_pStream && m_pfnStreamOp ? m_pfnStreamOp(m_pStream, a, b, c, d) : false;
  }
  bool HasStream() {
    std::lock_guard<std::mutex> lk(m_streamLock);
    return m_pStream != nullptr;
  }

 protected:
  virtual ~CQVVideoPipeline() = default;

 private:
  std::atomic<long> m_nRef{1};
  std::mutex m_streamLock;
  CQVVideoStream* m_pStream = nullptr;
  StreamOp m_pfnStreamOp = nullptr;
};

namespace qv {

// A few manual-reset events waited on together, and a queue of posted
// messages: what a framework thread waits for.
class Signals {
 public:
  struct Message {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
  };
  static constexpr int kTimeout = -1;
  static constexpr int kMessage = 32;

  explicit Signals(unsigned initiallySet = 0) : m_bits(initiallySet) {
    for (int i = 0; i < 8; ++i) m_flags[i] = (initiallySet >> i) & 1u;
  }
  void Set(int bit);
  void Reset(int bit);
  bool IsSet(int bit) const;
  // Waits until one of the events in `mask` is set (returns the lowest such
  // bit), or, with `messages`, a message is queued (kMessage); kTimeout when
  // `ms` passes (0xFFFFFFFF waits forever).
  int Wait(unsigned mask, uint32_t ms, bool messages = false);
  // A wait of pacing code (a frame's time, a delay between retries): as
  // Wait, through the clock a test may have put in place.
  int PacedWait(unsigned mask, uint32_t ms);
  void Post(const Message& m);
  bool Take(Message* m);
  // A flag that follows one event (for waits that poll a flag, such as the
  // socket client's terminate flag). Bits 0 to 7.
  std::atomic<bool>* Flag(int bit) { return &m_flags[bit & 7]; }

 private:
  std::atomic<bool> m_flags[8] = {};
  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  unsigned m_bits;
  std::deque<Message> m_queue;
};

// Objects whose thread deletes them register here, so that the module can
// ask them to end and wait for their threads before it goes away.
// The object's thread waits on its signals; asking it to end sets one of them.
class LiveObject {
 public:
  LiveObject(int endBit, unsigned initiallySet = 0);
  virtual ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
  // Asks the object's thread to end soon; does not block.
  void RequestEnd() { m_signals.Set(m_endBit); }

 protected:
  Signals m_signals;  // lives until the object is out of the module's list

 private:
  const int m_endBit;
};

// Tunables (tests shorten them).
struct Tuning {
  std::atomic<uint32_t> reconnectDelayMs{60000};  // device reopen after going offline
};
Tuning& GetTuning();

}  // namespace qv

// ---------------------------------------------------------------------------
// Device: a worker thread opens the device, and reopens it a while after it
// goes offline, until it is stopped.
class CQVVideoDevice : public qv::LiveObject {
 public:
  typedef void (*StateCallback)(void* user, CQVVideoDevice* device, int zero);
  typedef void (*StatusCallback)(void* user, CQVVideoDevice* device, int reason);
  typedef void (*EventCallback)(void* user, CQVVideoDevice* device, int code, int zero, int channel);
  typedef void (*AlarmRecordCallback)(void* user, CQVVideoDevice* device, int channel, const void* info, int len);

  explicit CQVVideoDevice(const CQVVideoDeviceDesc& desc);
  ~CQVVideoDevice() override;

  virtual void Open() {}                                // slot 5
  virtual void Close() {}                               // slot 6
  virtual void Start();                                 // slot 7
  virtual void Stop();                                  // slot 8
  virtual bool IsOnline() { return m_bOnline.load(); }  // slot 9
  virtual bool IsConnected() { return true; }           // slot 10
  virtual void RemoteSetup() {}                         // slot 11
  virtual void Op12() {}                                // slot 12
  virtual bool Op13() { return false; }                 // slot 13
  virtual void PrepareStop() {}                         // slot 14: called by Stop first
  virtual int Op15() { return 0; }                      // slot 15
  virtual int Op16() { return 0; }                      // slot 16
  virtual bool Op17() { return false; }                 // slot 17
  virtual int64_t Op18() { return 0; }                  // slot 18
  virtual bool Op19(int a, int b) {                     // slot 19
    Op20(a, static_cast<BYTE>(b));
    return false;
  }
  virtual bool Op20(int, BYTE) { return false; }  // slot 20
  virtual void Op21() {}                          // slot 21
  virtual int Op22() { return 0; }                // slot 22
  virtual int Op23() { return 0; }                // slot 23
  virtual int Op24() { return 0; }                // slot 24

  // The host stores its user value and callbacks after creating the device,
  // before starting it. A callback is called only when both the user value
  // and that callback are set.
  // (Inline: the host calls it on an object made by a plug-in.)
  void SetHostCallbacks(void* user, StateCallback state, StatusCallback status, EventCallback event,
                        AlarmRecordCallback alarmRecord) {
    m_pUser = user;
    m_pfnState = state;
    m_pfnStatus = status;
    m_pfnEvent = event;
    m_pfnAlarmRecord = alarmRecord;
  }

  const CQVVideoDeviceDesc& Desc() const { return m_desc; }
  std::vector<CQVVideoDeviceAssoc>& Assocs() { return m_assocs; }

  // Online or offline (with a reason); offline asks the worker to reopen
  // after the reconnect delay.
  void StateChange(bool online, int reason);
  void NotifyEvent(int code, int channel);
  void NotifyAlarmRecord(int channel, const void* info, int len);

 protected:
  enum { kReconnect = 0, kStop = 1, kReopenNow = 2 };
  CQVVideoDeviceDesc m_desc;
  std::atomic<bool> m_bOnline{false};
  bool m_bFirstStart = true;
  std::atomic<bool> m_bFirstOpenPending{true};

 private:
  void WorkerMain();

  std::mutex m_startLock;
  void* m_pUser = nullptr;
  StateCallback m_pfnState = nullptr;
  StatusCallback m_pfnStatus = nullptr;
  EventCallback m_pfnEvent = nullptr;
  void* m_pReserved = nullptr;
  AlarmRecordCallback m_pfnAlarmRecord = nullptr;
  std::vector<CQVVideoDeviceAssoc> m_assocs;
};

// ---------------------------------------------------------------------------
// Stream: Start runs a thread that opens the stream, waits for Stop, closes
// it and deletes the stream.
class CQVVideoStream : public qv::LiveObject {
 public:
  enum State { kStopped = 0, kStarting = 1, kRunning = 2, kFailed = 3 };

  CQVVideoStream(int nParam, CQVVideoPipeline* pipeline);
  ~CQVVideoStream() override;

  virtual void Open() {}                                      // slot 5
  virtual void Close() {}                                     // slot 6
  virtual bool Control(int, int, int, int) { return false; }  // slot 7
  virtual void Start();                                       // slot 8
  virtual void Stop();                                        // slot 9

  int GetState() const { return m_nState.load(); }
  CQVVideoPipeline* Pipeline() const { return m_pPipeline; }

 protected:
  enum { kStop = 0, kPause = 1 };
  void SetState(int state);
  bool StopRequested() const { return m_signals.IsSet(kStop); }
  int m_nParam;
  CQVVideoPipeline* m_pPipeline;
  std::atomic<int> m_nState{kStopped};

 private:
  void ThreadMain();
  static bool CallControl(CQVVideoStream* s, int a, int b, int c, int d) { return s->Control(a, b, c, d); }
  std::atomic<bool> m_bStarted{false};
};

class CQVVideoLiveStream : public CQVVideoStream {
 public:
  CQVVideoLiveStream(const CQVVideoDeviceDesc& desc, int channel, CQVVideoPipeline* pipeline, int nParam, int nParam2);
  virtual bool Op10(int, int, int, int) { return false; }  // slot 10
  virtual bool Op11(int, int, int, int) { return false; }  // slot 11
  const CQVVideoDeviceDesc& Desc() const { return m_desc; }
  int Channel() const { return m_nChannel; }

 protected:
  CQVVideoDeviceDesc m_desc;
  int m_nChannel;
  int m_nParam2;
};

// ---------------------------------------------------------------------------
// Pan-tilt-zoom control: a command thread, started at construction, runs the
// posted commands one after another. Stop ends the thread, which closes the
// control and deletes it.
class CQVVideoPTZ : public qv::LiveObject {
 public:
  static constexpr UINT kCommandMessage = 0x8019;  // WM_APP + 0x19

  CQVVideoPTZ(const CQVVideoDeviceDesc& desc, int channel);
  ~CQVVideoPTZ() override;

  virtual void Open() {}                                   // slot 5
  virtual void Close() {}                                  // slot 6
  virtual void Command(int nCommand, BYTE nArgument) = 0;  // slot 7
  virtual void PostCommand(int nCommand, int nArgument);   // slot 8

  // Not in the original table (nothing there ends a PTZ control): ends the
  // command thread, which closes the control and deletes it. Commands not
  // yet run are dropped.
  virtual void Stop();

 protected:
  // Derived classes call this at the end of their constructor: the thread
  // must not call their operations before they exist.
  void StartThread();
  enum { kStop = 0 };
  CQVVideoDeviceDesc m_desc;
  int m_nChannel;

 private:
  void ThreadMain();
};

// ---------------------------------------------------------------------------
// Writers: the target's folders are made at construction.
class CQVVideoWriter {
 public:
  explicit CQVVideoWriter(const char* path);
  virtual ~CQVVideoWriter() = default;
  virtual bool Open(const uint8_t* pHead, int nLen) = 0;              // slot 5
  virtual bool Write(const uint8_t* pData, int nLen, int nFlag) = 0;  // slot 6
  virtual bool Close() = 0;                                           // slot 7
  const std::string& Path() const { return m_sPath; }

 protected:
  std::string m_sPath;
};

class CQVSimpleVideoWriter : public CQVVideoWriter {
 public:
  explicit CQVSimpleVideoWriter(const char* path) : CQVVideoWriter(path) {}
  ~CQVSimpleVideoWriter() override;
  bool Open(const uint8_t* pHead, int nLen) override;
  bool Write(const uint8_t* pData, int nLen, int nFlag) override;
  bool Close() override;

 protected:
  int m_fd = -1;
};

// ---------------------------------------------------------------------------
class CQVVideoDecoder {
 public:
  explicit CQVVideoDecoder(const CQVVideoDecoderDesc& desc);
  virtual ~CQVVideoDecoder() = default;

  virtual bool Open(const uint8_t* pHead, int nLen, int nParam) = 0;  // slot 5
  virtual bool Input(const uint8_t* pData, int nLen, int nFlag) = 0;  // slot 6
  virtual bool Close() = 0;                                           // slot 7
  virtual bool Op8() { return false; }                                // slot 8
  virtual bool Op9() { return false; }                                // slot 9
  virtual bool Slower() { return false; }                             // slot 10
  virtual bool Faster() { return false; }                             // slot 11
  virtual bool NormalSpeed() { return false; }                        // slot 12
  virtual std::string SpeedLabel() { return std::string(); }          // slot 13
  virtual bool Pause(BOOL) { return false; }                          // slot 14
  virtual bool Screenshot(const char*) { return false; }              // slot 15
  virtual int Param0() { return m_nParams[0]; }                       // slot 16
  virtual int OpenFile(const char*) { return 0; }                     // slot 17
  virtual bool CloseFile() { return false; }                          // slot 18
  virtual void Op19() {}                                              // slot 19
  virtual int GetPosition() { return 0; }                             // slot 20
  virtual bool SetPosition(int) { return false; }                     // slot 21
  virtual std::string TimeText(int nSeconds);                         // slot 22: "mm:ss"

  const CQVVideoDecoderDesc& Desc() const { return m_desc; }

 protected:
  CQVVideoDecoderDesc m_desc;
  int m_nParams[5] = {0, 0, 0, 0, 0};
};

// ---------------------------------------------------------------------------
class CQVVideoRecordStream : public CQVVideoStream {
 public:
  CQVVideoRecordStream(const CQVVideoDeviceDesc& desc, const CQVVideoRecord& record, CQVVideoPipeline* pipeline);

  virtual void Pause(BOOL) {}                                        // slot 10
  virtual int Count() { return 0; }                                  // slot 11
  virtual int Position(std::string*) { return 0; }                   // slot 12
  virtual std::string UnitText(int n) { return std::to_string(n); }  // slot 13
  virtual bool Seek(int) { return false; }                           // slot 14
  virtual bool Op15() { return false; }                              // slot 15
  virtual bool Slower() { return false; }                            // slot 16
  virtual bool Faster() { return false; }                            // slot 17
  virtual bool NormalSpeed() { return false; }                       // slot 18
  virtual std::string SpeedLabel() { return std::string(); }         // slot 19

 protected:
  CQVVideoDeviceDesc m_desc;
  CQVVideoRecord m_record;
};

// ---------------------------------------------------------------------------
// Factory functions the plug-ins export (C names, C calling convention).
extern "C" {
typedef BOOL (*PFN_GetVendorIDs)(int32_t** ppIDs);
typedef CQVVideoDevice* (*PFN_CreateVideoDevice)(const CQVVideoDeviceDesc* desc);
typedef CQVVideoLiveStream* (*PFN_CreateVideoLiveStream)(const CQVVideoDeviceDesc* desc, int channel,
                                                         CQVVideoPipeline* pipeline, int nParam, int nParam2);
typedef CQVVideoPTZ* (*PFN_CreateVideoPTZ)(const CQVVideoDeviceDesc* desc, int channel);
typedef BOOL (*PFN_GetDecoderIDs)(int32_t** ppIDs);
typedef CQVVideoDecoder* (*PFN_CreateVideoDecoder)(int32_t nDecoderID, const CQVVideoDecoderDesc* desc);
typedef CQVVideoWriter* (*PFN_CreateVideoWriter)(int32_t nDecoderID, const char* path);
typedef CQVVideoRecordStream* (*PFN_CreateVideoRecordStream)(const CQVVideoDeviceDesc* desc,
                                                             const CQVVideoRecord* record, CQVVideoPipeline* pipeline);
}

// The host's tables of entry points, in the framework's order. Names a
// plug-in does not export stay null.
struct VendorFuncsStruct {
  PFN_GetVendorIDs GetVendorIDs = nullptr;
  PFN_CreateVideoDevice CreateVideoDevice = nullptr;
  PFN_CreateVideoLiveStream CreateVideoLiveStream = nullptr;
  PFN_CreateVideoPTZ CreateVideoPTZ = nullptr;
  void* CreateVideoFinder = nullptr;
  void* CreateVideoDeviceFinder = nullptr;
  PFN_CreateVideoRecordStream CreateVideoRecordStream = nullptr;
  void* CreateVideoStorageDevice = nullptr;
};

struct DecoderFuncsStruct {
  PFN_GetDecoderIDs GetDecoderIDs = nullptr;
  PFN_CreateVideoDecoder CreateVideoDecoder = nullptr;
  PFN_CreateVideoWriter CreateVideoWriter = nullptr;
  PFN_CreateVideoRecordStream CreateVideoRecordStream = nullptr;
  void* CreateVideoRecordDownloader = nullptr;
};
