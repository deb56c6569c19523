#include "pattern.h"

namespace vyx::fakecam {

// Until the encoder joins: frames that carry the right start code and a
// recognisable body, and a configuration that begins like a real one.
bool MakeTestPattern(const CameraConfig& config, EncodedLoop* out, std::string* error) {
  (void)error;
  out->frames.clear();
  int count = config.loopFrames > 0 ? config.loopFrames : 1;
  for (int i = 0; i < count; ++i) {
    size_t size = (i % config.keyInterval == 0 ? 6000u : 1500u) + static_cast<size_t>(i);
    std::vector<uint8_t> frame(size, static_cast<uint8_t>(0x40 + i % 64));
    frame[0] = 0;
    frame[1] = 0;
    frame[2] = 1;
    frame[3] = 0xB6;
    out->frames.push_back(std::move(frame));
  }
  out->config = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13,
                 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00};
  return true;
}

}  // namespace vyx::fakecam
