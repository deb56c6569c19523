#pragma once
// Ven_QORS: the vendor plug-in of the analytics cameras. It presents each
// camera as a framework device, live stream and PTZ control over the camera
// client AIQOR. Objects of one camera (same host, port, user and password)
// share one camera-client login, counted by use.
#include <atomic>
#include <string>

#include "adapters/framework/qvvideo.h"
#include "camera/aiqor.h"

class CQVQORSVideoDevice : public CQVVideoDevice {
 public:
  explicit CQVQORSVideoDevice(const CQVVideoDeviceDesc& desc);
  ~CQVQORSVideoDevice() override;
  void Open() override;
  void Close() override;
  void Start() override;
  bool IsConnected() override;
  void RemoteSetup() override;

  int NID() const { return m_nID.load(); }
  // Set while the camera client reports the device offline.
  std::atomic<bool> m_bOfflineReported{false};

 private:
  std::atomic<int> m_nID{-1};
};

class CQVQORSVideoLiveStream : public CQVVideoLiveStream {
 public:
  CQVQORSVideoLiveStream(const CQVVideoDeviceDesc& desc, int channel, CQVVideoPipeline* pipeline, int nParam,
                         int nParam2);
  ~CQVQORSVideoLiveStream() override;
  void Open() override;
  void Close() override;
  void Start() override;

 private:
  static void AIQOR_CALLBACK OnFrame(int nStreamID, int nID, int nCh, const STREAM_FRAME* pFrame, int nFrameLen,
                                     unsigned seconds, unsigned microseconds, int Context);
  void OpenStream();

  int m_nToken;  // the camera client's context for this stream
  int m_nID = -1;
  int m_nStreamID = -1;
  std::atomic<bool> m_bStreaming{false};
};

class CQVQORSVideoPTZ : public CQVVideoPTZ {
 public:
  CQVQORSVideoPTZ(const CQVVideoDeviceDesc& desc, int channel);
  void Open() override;
  void Close() override;
  void Command(int nCommand, BYTE nArgument) override;

 private:
  std::atomic<int> m_nID{-1};
};

namespace venqors {

constexpr int kDefaultPort = 80;
// How long a live stream waits for a fresh login to come online.
constexpr int kOnlineWaitMs = 5000;

// AIQOR_Init, once per process.
void StartClient();
// "%s-%s-%d-%s-%s": vendor ID as four letters, host, port, user, password.
std::string ConnectionKey(const CQVVideoDeviceDesc& desc);
// Shared camera-client login of a description: its nID, or -1.
int Connect(const CQVVideoDeviceDesc& desc);
void Disconnect(const CQVVideoDeviceDesc& desc);
// Uses of a description's login (0 when not logged in).
int UseCount(const CQVVideoDeviceDesc& desc);

// The device that receives the camera client's events for an nID.
void RegisterDevice(int nID, CQVQORSVideoDevice* device);
void UnregisterDevice(int nID, CQVQORSVideoDevice* device);
// The camera client's event callback.
void AIQOR_CALLBACK OnEvent(int nCode, int nID, int nCh, const ALARM_INFO* pInfo, int nInfoLen, int Context);

// Camera-client PTZ type and speed for a framework PTZ command; false for
// commands without a movement (they move nothing).
struct PtzMove {
  int type;
  float speed;
  int preset;
};
PtzMove MapPtzCommand(int nCommand, BYTE nArgument);

}  // namespace venqors
