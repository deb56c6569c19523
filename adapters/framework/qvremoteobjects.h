#pragma once
// Further framework objects that speak to the framework's own servers: a
// remote record finder and a record downloader (record-file protocol QVSU),
// a storage device (QVRE), a display device (QVSC) and a proxy live stream
// (QVPR). No factory function of the adapter plug-ins creates them; a host
// that wants them makes them itself.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/framework/qvremote.h"
#include "adapters/framework/qvsocket.h"
#include "adapters/framework/qvvideo.h"

// Finds records on a record-file server. A failed exchange gives an empty
// list or 0; the next request connects again.
class CQVRemoteVideoFinder {
 public:
  explicit CQVRemoteVideoFinder(const CQVVideoDeviceDesc& desc);
  virtual ~CQVRemoteVideoFinder();
  // Command 3: the records of one day.
  virtual std::vector<CQVVideoRecord> Search(const std::string& text, int year, int month, int day, int a, int b);
  // Command 5.
  virtual int Query(const std::string& text, int a, int b, int c);
  // 0 .. n - 1, n being the description's count (m_nParam1).
  const std::vector<int>& Channels() const { return m_channels; }

 private:
  CQVSimpleSocketClient& Client();
  CQVVideoDeviceDesc m_desc;
  std::vector<int> m_channels;
  std::unique_ptr<CQVSimpleSocketClient> m_client;
};

// Copies a record from a record-file server into a local file on a thread of
// its own, reporting progress in percent, 127 at the end and -1 on failure.
class CQVRemoteRecordDownloader {
 public:
  typedef void (*ProgressCallback)(void* user, int percent);
  static constexpr int kChunk = 1048576;
  static constexpr int64_t kSkipKVBN = 0x20000;

  CQVRemoteRecordDownloader(const CQVVideoDeviceDesc& desc, const CQVVideoRecord& record, const std::string& path,
                            void* user, ProgressCallback callback);
  // Stops the download (no callback after that).
  virtual ~CQVRemoteRecordDownloader();
  bool Start();
  // No callback runs once this returns; the thread ends soon after.
  void Stop();

 private:
  struct Context;
  static void Run(std::shared_ptr<Context> ctx);
  std::shared_ptr<Context> m_ctx;
};

// Storage device: keeps a connection to a storage server and sends it record
// tasks posted through AddRecordTask while online.
class CQVRemoteStorageDevice : public CQVVideoDevice {
 public:
  static constexpr UINT kTaskMessage = 0x8001;  // WM_APP + 1
  explicit CQVRemoteStorageDevice(const CQVVideoDeviceDesc& desc) : CQVVideoDevice(desc) {}
  ~CQVRemoteStorageDevice() override;
  void Open() override;
  virtual bool Op25() { return false; }  // slot 25
  // Slot 26: a recording task for a device: two ints and a duration in minutes.
  virtual bool AddRecordTask(const CQVVideoDeviceDesc& desc, int a, int b, int minutes);

 private:
  struct Task {
    CQVVideoDeviceDesc desc;
    int a, b, minutes;
  };
  void DropTasks();
};

// Display device: switches a display server on and off.
class CQVRemoteDisplayDevice : public CQVVideoDevice {
 public:
  static constexpr UINT kDisplayMessage = 0x8001;
  explicit CQVRemoteDisplayDevice(const CQVVideoDeviceDesc& desc) : CQVVideoDevice(desc) {}
  void Open() override;
  virtual bool DisplayOn();   // slot 25
  virtual bool DisplayOff();  // slot 26
};

// Proxy live stream: a stream relayed by a proxy server (default port 6009).
class CQVProxyVideoLiveStream : public CQVVideoLiveStream {
 public:
  static constexpr int32_t kMaxUnit = 16 << 20;
  CQVProxyVideoLiveStream(const CQVVideoDeviceDesc& desc, int channel, CQVVideoPipeline* pipeline, int nParam,
                          int nParam2)
      : CQVVideoLiveStream(desc, channel, pipeline, nParam, nParam2) {}
  void Open() override;
};
