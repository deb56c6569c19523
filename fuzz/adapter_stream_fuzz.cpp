// The adapters' streams that read a server: the camera decoder plug-in's
// record stream over a record-file server (QVSU open and reads, the find a
// seek makes) and the proxy live stream (QVPR units). The server's replies are
// the input, played by a loopback server; the stream's Open runs until the
// server's bytes end.
//
// Input: one byte that picks the stream (and a seek before opening), then the
// server's bytes.
#include <cstdint>
#include <string_view>
#include <thread>

#include "adapters/dec_qors/dec_qors.h"
#include "adapters/framework/qvremoteobjects.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/scriptserver.h"

namespace {

// Takes everything a stream hands over and checks its bounds.
class CheckingPipeline : public CQVVideoPipeline {
 public:
  void Head(int32_t, const uint8_t* p, int n) override {
    FUZZ_CHECK(n >= 0 && (n == 0 || p != nullptr));
    if (n > 0) sum += p[0] + p[n - 1];
  }
  bool Data(const uint8_t* p, int n, BOOL) override {
    FUZZ_CHECK(n >= 0 && (n == 0 || p != nullptr));
    if (n > 0) sum += p[0] + p[n - 1];
    ++units;
    return true;
  }
  void End() override { ++ends; }
  unsigned sum = 0;
  int units = 0;
  int ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const std::string_view script(reinterpret_cast<const char*>(data + 1), size - 1);
  // One listening port for the whole run (see ScriptServer); nothing of an earlier input is served.
  static vyxfuzz::ScriptServer server;
  server.DropPending();
  CQVVideoDeviceDesc desc;
  desc.m_nVendorID = QV_ID_QORS;
  desc.m_sHost = "127.0.0.1";
  desc.m_nPort = server.port();

  auto* pipeline = new CheckingPipeline;  // one reference, the program's
  if (pick & 1) {
    auto* stream = new CQVProxyVideoLiveStream(desc, 1, pipeline, 0, 0);
    std::thread client([stream] { stream->Open(); });
    server.ServeOne(script);
    client.join();
    delete stream;
  } else {
    CQVVideoRecord record;
    record.m_sName = "rec/0001.dat";
    record.m_nDecoderID = QV_ID_QORS;
    record.m_nSize = 1000;
    auto* stream = new CQVQORSVideoRecordStream(desc, record, pipeline);
    // The fastest pace: a record waits at most a sixteenth of its time step.
    for (int i = 0; i < 4; ++i) stream->Faster();
    if (pick & 2) stream->Seek(pick >> 2);
    std::thread client([stream] { stream->Open(); });
    server.ServeOne(script);
    client.join();
    FUZZ_CHECK(stream->BytePosition() >= 0);
    std::string text;
    (void)stream->Position(&text);
    stream->Close();
    delete stream;
  }
  pipeline->Release();
  return 0;
}
