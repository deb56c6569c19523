// RTP datagram sequences into the camera client's frame assembly, with room
// kept for the record head before each frame as the live session keeps it,
// and into the test that tells the camera's video from anything else (no
// source announced unless bits 5 and 4 of the first byte announce an SSRC
// and a port; bit 6 announces payload type 96), the assembly beginning anew
// where that test takes another stream. The frames' timestamps give a frame
// rate as they do for a camera that describes none, in whatever order and
// with whatever gaps they come.
//
// Input: datagrams, each a two-byte big-endian length (top bit: the datagram
// was truncated by the receive buffer) and that many bytes. The first byte of
// the input picks a small frame limit, so that overflow is reached as well.
#include <cstdint>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "camera/protocol.h"

using aiqor::RtpAnnouncement;
using aiqor::RtpAssembler;
using aiqor::RtpFrameRate;
using aiqor::RtpSourceFilter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr size_t kHeadroom = 12;
  const size_t limit = data[0] & 0x80 ? RtpAssembler::kMaxFrame : 64 + data[0] * 64;
  RtpAssembler a(limit, kHeadroom);
  RtpFrameRate rate;
  RtpAnnouncement announced;
  announced.payloadType = data[0] & 0x40 ? 96 : -1;
  // Bits 5 and 4 announce the SSRC of the seed's stream and the port 5000.
  if (data[0] & 0x20) {
    announced.haveSsrc = true;
    announced.ssrc = 0x12345678;
  }
  if (data[0] & 0x10) announced.serverPort = 5000;
  RtpSourceFilter filter(announced, 0x0100007F);
  uint64_t accepted = 0;
  size_t pos = 1;
  size_t payloadSinceFrame = 0;
  uint64_t frames = 0;
  int64_t now = 0;
  while (pos + 2 <= size) {
    const bool truncated = data[pos] & 0x80;
    size_t n = (static_cast<size_t>(data[pos] & 0x7F) << 8) | data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    std::vector<uint8_t> dgram(data + pos, data + pos + n);  // exactly the datagram
    pos += n;
    if (n > 12) payloadSinceFrame += n - 12;
    // Two addresses and three ports, told apart by the datagram's length, on
    // a clock that moves by the datagram's third byte (so silences and
    // pauses of every length happen too).
    now += n > 2 ? dgram[2] * 8 : 0;
    const uint32_t from = n % 5 == 0 ? 0x3D00007F : 0x0100007F;
    const uint16_t port = n % 3 == 0 ? 5000 : n % 3 == 1 ? 5002 : 7070;
    const RtpSourceFilter::Verdict v = filter.accept(dgram.data(), dgram.size(), from, port, now);
    if (v != RtpSourceFilter::kRefused) {
      ++accepted;
      aiqor::RtpPacket p;
      FUZZ_CHECK(aiqor::ParseRtp(dgram.data(), dgram.size(), &p));
      FUZZ_CHECK(p.payloadAt + p.payloadSize <= n);
      FUZZ_CHECK(announced.payloadType < 0 || p.payloadType == announced.payloadType);
      if (v == RtpSourceFilter::kNewStream) a.reset(filter.newStreamAtFrameStart());
    }
    const RtpAssembler::Result r = a.push(dgram.data(), dgram.size(), truncated);
    if (r == RtpAssembler::kFrame) {
      ++frames;
      FUZZ_CHECK(a.frameSize() > 0 && a.frameSize() <= limit);
      FUZZ_CHECK(a.frameSize() <= payloadSinceFrame);
      FUZZ_CHECK(a.record() + kHeadroom == a.frame());
      // The session writes the record head into the headroom.
      for (size_t i = 0; i < kHeadroom; ++i) a.record()[i] = 0;
      payloadSinceFrame = 0;
      if (rate.push(a.frameTimestamp())) {
        FUZZ_CHECK(frames >= static_cast<uint64_t>(RtpFrameRate::kMinPictures));
        FUZZ_CHECK(rate.rate() >= aiqor::kMinFrameRate && rate.rate() <= aiqor::kMaxFrameRate);
        FUZZ_CHECK(rate.estimate() == rate.rate());
      } else {
        FUZZ_CHECK(rate.estimate() == 0 ||
                   (rate.estimate() >= aiqor::kMinFrameRate && rate.estimate() <= aiqor::kMaxFrameRate));
      }
    }
  }
  FUZZ_CHECK(a.droppedFrames() + frames <= size);
  FUZZ_CHECK(accepted + filter.refused() <= size);
  return 0;
}
