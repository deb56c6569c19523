#pragma once
// The video the camera sends when no frames were given: a moving test pattern
// encoded once as MPEG-4 part 2, with its decoder configuration bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "outside/fakecamera/fakecamera.h"

namespace vyx::fakecam {

struct EncodedLoop {
  std::vector<std::vector<uint8_t>> frames;  // each begins 00 00 01 B6
  std::vector<uint8_t> config;               // visual object sequence .. object layer headers
};

bool MakeTestPattern(const CameraConfig& config, EncodedLoop* out, std::string* error);

}  // namespace vyx::fakecam
