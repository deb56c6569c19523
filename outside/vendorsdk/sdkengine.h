#pragma once
// The playback core behind our stand-ins for the three vendor playback SDKs.
//
// One Engine is a table of ports. A port plays either a stream fed byte by
// byte (an H.264 elementary stream; the open header, when given, is the first
// bytes of it) or a media file read through FFmpeg. Decoding runs on one
// worker thread per playing port, from play to stop; each decoded picture is
// handed to the port's decode hook as packed I420, drawn over by the draw hook
// and presented into the port's window scaled to its client size.
//
// The shims (playctrl, dhplay, dvrplayersdk) give this core the call shapes of
// each SDK and write every call into a call log.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

struct AVFrame;

namespace vsdk {

// Frame information handed to decode hooks.
struct FrameInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stamp = 0;      // milliseconds from the start of the stream or file
  int32_t type = 0;       // kFrameI420 or kFrameBgra
  int32_t frameRate = 0;  // frames per second
};
constexpr int32_t kFrameI420 = 3;  // Y, then U, then V, rows packed
constexpr int32_t kFrameBgra = 7;

typedef void (*DecodeHook)(int port, const uint8_t* buf, int32_t size, const FrameInfo* info, void* user);
typedef void (*DrawHook)(int port, HDC dc, void* user);

// Error numbers of a port (lastError).
enum Error : int32_t {
  kOk = 0,
  kBadPort = 1,      // outside the table, or not taken
  kOrder = 2,        // the call does not fit the port's state
  kBufferFull = 3,   // the stream buffer cannot take the data
  kOpenFailed = 4,   // the file or the decoder could not be opened
  kNoPicture = 5,    // nothing decoded yet
  kBufferSmall = 6,  // the caller's buffer cannot hold the image
  kBadArgument = 7,
  kNoPort = 8,  // every port is taken
};

class Engine {
 public:
  explicit Engine(int ports);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int portCount() const;
  // Tests: changes the number of ports (only ports no one holds go away).
  void setPortCount(int ports);

  bool getPort(int* port);
  // Stops and closes whatever the port plays, then gives it back. Stopping,
  // closing or freeing a port from its own callbacks is refused (kOrder).
  bool freePort(int port);
  bool portTaken(int port);

  bool openStream(int port, const uint8_t* head, uint32_t headLen, uint32_t bufferSize);
  bool closeStream(int port);
  bool inputData(int port, const uint8_t* data, uint32_t len);
  bool resetSourceBuffer(int port);
  uint32_t bufferedBytes(int port);
  bool openFile(int port, const char* path);
  bool closeFile(int port);

  bool play(int port, HWND wnd);
  bool pause(int port, bool pause);
  bool stop(int port);
  // Speeds are powers of two from 1/16 to 16.
  bool fast(int port);
  bool slow(int port);
  double speed(int port);

  bool pictureSize(int port, int* width, int* height);
  float playPos(int port);
  bool setPlayPos(int port, float pos);
  uint32_t fileTimeSeconds(int port);

  bool setDecodeHook(int port, DecodeHook hook, void* user);
  bool setDrawHook(int port, DrawHook hook, void* user);
  bool setFileEndMsg(int port, HWND wnd, UINT msg);
  bool refresh(int port);
  // Encodes the last decoded picture (BMP 32-bit, or JPEG) into buf.
  bool snapshot(int port, bool jpeg, int quality, uint8_t* buf, uint32_t bufSize, uint32_t* written);
  // A rectangle of the picture (in picture pixels) shown over the whole
  // window; NULL or enable false shows the whole picture again.
  bool setDisplayRegion(int port, const RECT* rect, bool enable);
  bool setSound(int port, bool on);
  bool soundOn(int port);
  bool setVolume(int port, uint32_t volume);
  uint32_t volume(int port);
  bool setDisplayBuffers(int port, int count);
  bool setStreamOpenMode(int port, int mode);
  bool setRotation(int port, int rotation);
  int rotation(int port);
  int pictureCount(int port);
  // Times the file reader of the port came to rest for a pause: once it rose
  // after the pause, no picture comes until play resumes.
  uint64_t pauseRests(int port);

  int32_t lastError(int port);
  int32_t lastError();  // of the last call on any port

 private:
  struct Port;
  Port* portFor(int port, bool mustBeTaken);
  bool fail(Port* p, int32_t e);
  // False when called on the port's own worker (from a callback).
  bool stopWorker(Port* p);
  void closeMedia(Port* p);
  void run(Port* p);
  void runStream(Port* p);
  void runFile(Port* p);
  void deliver(Port* p, ::AVFrame* frame);
  void present(Port* p);

  mutable std::mutex m_;
  std::vector<std::unique_ptr<Port>> ports_;
  int32_t lastError_ = 0;
};

// A log of the calls made into a shim, one line per call:
// "Name(arg, arg, ...)" with pointers written as NULL or ptr.
class CallLog {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// Formats one log line: Call("PlayM4_Play", port, wnd) and so on.
std::string Arg(int v);
std::string Arg(unsigned v);
std::string Arg(long v);
std::string Arg(unsigned long v);
std::string Arg(double v);
std::string Arg(const void* p);
std::string Arg(const char* text);  // written as it stands
template <class... A>
std::string Call(const char* name, A... args) {
  std::string s = std::string(name) + "(";
  bool first = true;
  ((s += (first ? "" : ", ") + Arg(args), first = false), ...);
  return s + ")";
}

}  // namespace vsdk
