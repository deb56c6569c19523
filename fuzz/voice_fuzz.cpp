// Voice-codec frames: HI_VOICE_DecodeFrame in every decoder mode over a run of
// frames (the state of the stateful modes runs on from frame to frame), and
// HI_VOICE_TransCodeFrame in every transcode mode, in place.
//
// Input: one byte picking the mode, then frames back to back. A frame is
// handed over only when the input holds it whole (4 + 2 x its length word's
// low byte), in a buffer of exactly that size, the way callers hand frames.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "sound/voice/hivoice.h"

namespace {

constexpr short kDecodeModes[] = {1, 2, 3, 4, 5, 6, 7, 35, 36, 37, 38, 39, 65, 66, 67, 68};
constexpr short kTransModes[] = {HI_VOICE_TRANS_G711_A, HI_VOICE_TRANS_G711_U, HI_VOICE_TRANS_ADPCM,
                                 HI_VOICE_TRANS_G726_16};
// The most samples any frame decodes to (4 x 122 codes of headerless ADPCM).
constexpr int kMaxDecoded = 488;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned pick = data[0];
  const bool transcode = pick & 0x80;
  const uint8_t* p = data + 1;
  size_t left = size - 1;

  alignas(8) uint8_t ctx[HI_VOICE_TRANS_CTX_BYTES];
  std::memset(ctx, 0, sizeof ctx);
  short mode = 0;
  if (transcode) {
    mode = kTransModes[pick % 4];
    FUZZ_CHECK(HI_VOICE_TransCodeReset(ctx, mode) == 0);
  } else {
    mode = kDecodeModes[pick % 16];
    FUZZ_CHECK(HI_VOICE_DecReset(ctx, mode) == 0);
  }

  for (int frames = 0; left >= 4 && frames < 64; ++frames) {
    const size_t bytes = 4 + 2 * static_cast<size_t>(p[2]);
    if (bytes > left) break;
    std::vector<uint8_t> frame(p, p + bytes);  // exactly the frame: a read past it is caught
    if (transcode) {
      const int rc = HI_VOICE_TransCodeFrame(ctx, frame.data());
      if (rc == 0 && mode >= HI_VOICE_TRANS_ADPCM) {
        // A rewritten frame is a well-formed frame of the encoder's mode no longer than the one given.
        FUZZ_CHECK(frame[0] == 0x00 && frame[1] == 0x01);
        FUZZ_CHECK(frame[2] <= p[2]);
      }
    } else {
      std::vector<short> pcm(kMaxDecoded);
      short samples = -1;
      const int rc = HI_VOICE_DecodeFrame(ctx, frame.data(), pcm.data(), &samples);
      FUZZ_CHECK(samples >= 0 && samples <= kMaxDecoded);
      FUZZ_CHECK(rc == 0 || samples == 0);
      FUZZ_CHECK(std::memcmp(frame.data(), p, bytes) == 0);  // the caller's frame is left as it is
    }
    p += bytes;
    left -= bytes;
  }
  return 0;
}
