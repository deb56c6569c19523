/*
 * Builds the default looping video by encoding a test pattern as MPEG-4 part 2 at the camera's
 * size, rate and quantiser, and reports any encoder exception through error.
 */
#include "outside/fakecamera/pattern.h"

#include <exception>

#include "testing/mpeg4/mpeg4stream.h"

namespace vyx::fakecam {

bool MakeTestPattern(const CameraConfig& config, EncodedLoop* out, std::string* error) {
  // Odd or tiny sizes are rejected before encoding: 352x288 passes, while 351x288 or 8x8 fails.
  if (config.width < 16 || config.height < 16 || config.width % 2 || config.height % 2) {
    if (error) *error = "picture size must be even and at least 16x16";
    return false;
  }
  vyx::testing::Mpeg4StreamOptions o;
  o.width = config.width;
  o.height = config.height;
  o.fps = config.frameRate > 0 ? config.frameRate : 25;
  o.frames = config.loopFrames > 0 ? config.loopFrames : 1;
  // With no key interval the group size equals the loop length, so 50 loop frames give gopSize 50.
  o.gopSize = config.keyInterval > 0 ? config.keyInterval : o.frames;
  o.quantiser = config.quantiser;
  o.govHeaders = config.govHeaders;
  try {
    vyx::testing::Mpeg4Stream s = vyx::testing::MakeMpeg4Stream(o);
    out->frames = std::move(s.frames);
    out->config = std::move(s.config);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

}  // namespace vyx::fakecam
