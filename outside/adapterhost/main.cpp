// adapterhost: live view of one camera through the adapter plug-ins, the way
// a framework host drives them: a device, a live stream whose pipeline feeds
// a decoder showing into a memory window. Prints what arrived.
//
//   adapterhost <camera address> [seconds] [channel] [user] [password]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "outside/adapterhost/adapterhost.h"
#include "platform/window/window.h"

using namespace vyx::adapterhost;

namespace {
std::atomic<int> g_online{0};
void OnState(void*, CQVVideoDevice*, int) { ++g_online; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <camera address> [seconds] [channel] [user] [password]\n", argv[0]);
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int channel = argc > 3 ? std::atoi(argv[3]) : 0;
  Plugin ven, dec;
  std::string err;
  if (!ven.Load(PluginPath("Ven_QORS"), &err) || !dec.Load(PluginPath("Dec_QORS"), &err)) {
    std::fprintf(stderr, "cannot load the plug-ins: %s\n", err.c_str());
    return 1;
  }
  VendorFuncsStruct v = ven.Vendor();
  DecoderFuncsStruct d = dec.Decoder();
  CQVVideoDeviceDesc desc;
  desc.m_nVendorID = QV_ID_QORS;
  desc.m_sHost = argv[1];
  desc.m_sUser = argc > 4 ? argv[4] : "admin";
  desc.m_sPassword = argc > 5 ? argv[5] : "admin";

  vyx::MemoryWindow window(352, 288, true);
  CQVVideoDecoderDesc dd;
  dd.m_hWnd = window.hwnd();
  dd.m_device = desc;
  CQVVideoDecoder* decoder = d.CreateVideoDecoder(QV_ID_QORS, &dd);

  CQVVideoDevice* device = v.CreateVideoDevice(&desc);
  device->SetHostCallbacks(&g_online, &OnState, nullptr, nullptr, nullptr);
  device->Start();

  RecordingPipeline* pipe = RecordingPipeline::Create();
  pipe->SetKeep(0);
  pipe->SetDecoder(decoder);
  CQVVideoLiveStream* stream = v.CreateVideoLiveStream(&desc, channel, pipe, 0, 0);
  pipe->SetStateSource(stream);
  stream->Start();
  // The view lasts its seconds, or until the stream fails (a camera that
  // refuses the connection or the transport): it does not retry.
  const bool failed = pipe->WaitState(CQVVideoStream::kFailed, seconds * 1000);
  if (failed) std::printf("the live stream failed\n");
  stream->Stop();
  // The stream's thread may still be inside the decoder until the pipeline's
  // end. A stream that never opened has no end to give: its stopped state
  // (its last act before it goes) ends it.
  while (!pipe->WaitFor([&] { return pipe->Ends() >= 1 || pipe->SawState(CQVVideoStream::kStopped); }, 5000))
    std::printf("waiting for the live stream to end\n");
  device->Stop();
  std::printf("online reports %d, heads %zu, frames %zu, pictures shown %d\n", g_online.load(), pipe->Heads().size(),
              pipe->UnitCount(), window.presentCount());
  pipe->SetDecoder(nullptr);  // returns once no call is inside the decoder
  pipe->Release();
  delete decoder;
  return 0;
}
