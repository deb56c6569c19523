#pragma once
// What tests see of a vendor SDK stand-in: its call log, a look at a port and
// a few knobs. Each shim exports VendorSdkControl() returning its one Control
// (the calls dispatch into the shim).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vsdk {

class Control {
 public:
  virtual ~Control() = default;
  // The calls made so far, one line each: "Name(arg, ...)", pointers as NULL
  // or ptr.
  virtual std::vector<std::string> calls() = 0;
  virtual void clearCalls() = 0;
  // Changes the number of ports (no call may be running).
  virtual void setPortCount(int ports) = 0;
  virtual int pictureCount(int port) = 0;
  // Times the port's file reader came to rest for a pause.
  virtual uint64_t pauseRests(int port) = 0;
  virtual bool soundOn(int port) = 0;
  virtual uint32_t bufferedBytes(int port) = 0;
  virtual int rotation(int port) = 0;
  virtual double speed(int port) = 0;

  // When not 0, the frame type decode callbacks are told (the bytes stay
  // planar YUV 4:2:0); DVRPlayerSDK tells its format 1 only for type 3.
  std::atomic<int32_t> reportedFrameType{0};
  // When > 0, image calls report this many bytes written (a misbehaving SDK).
  uint32_t reportedImageSize = 0;
  // Names of calls that fail from now on, each followed by ';'
  // (e.g. "PlayM4_Fast;").
  std::string failing;

  bool fails(const char* name) const { return failing.find(std::string(name) + ";") != std::string::npos; }
};

}  // namespace vsdk

extern "C" {
typedef vsdk::Control* (*VendorSdkControlFn)();
}
