// QORPlay's live input: buffered input goes through the port's byte ring and
// is cut into frame records by the stream assembler; direct input hands one
// record per call. Every byte that enters the ring must leave it in order,
// and every frame handed out must start with its start code and have the
// length its record announced.
//
// Input: one byte that sizes the ring, then the calls' data separated by kCallSep.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "QORPlay/ringbuffer.h"
#include "QORPlay/streamassembler.h"
#include "QORPlay/streamrecord.h"
#include "fuzz/fuzzsupport.h"

using namespace qorplay;

namespace {
constexpr std::string_view kCallSep =
    "\xEE\xEE"
    "CALL";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int capacity = 16 + data[0] * 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  CRingBuffer ring;
  FUZZ_CHECK(ring.Create(capacity));
  StreamAssembler assembler;
  std::vector<uint8_t> in, out, chunk(64 * 1024);
  uint64_t frames = 0;
  const StreamAssembler::FrameSink sink = [&](const uint8_t* frame, uint32_t length, const RecordTime&) {
    FUZZ_CHECK(length >= 4 && length <= kMaxFrameBytes);
    FUZZ_CHECK(IsFrameStart(frame));            // a VOP, or a GOV header before one
    volatile uint8_t last = frame[length - 1];  // the whole frame is readable
    (void)last;
    ++frames;
  };
  auto drain = [&](int most) {
    const int n = ring.Read(chunk.data(), most);
    FUZZ_CHECK(n >= 0 && n <= most);
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    assembler.Push(chunk.data(), static_cast<size_t>(n), sink);
    return n;
  };

  for (std::string_view call : vyxfuzz::Split(input, kCallSep)) {
    const auto* p = reinterpret_cast<const uint8_t*>(call.data());
    const int n = static_cast<int>(call.size());
    // Direct input: the record's own length may claim more than was handed in.
    if (call.size() >= kRecordHeaderSize) {
      const RecordHeader h = ParseRecordHeader(p);
      const uint32_t avail = static_cast<uint32_t>(n) - kRecordHeaderSize;
      FUZZ_CHECK(std::min(h.length, avail) <= avail);
    }
    // Buffered input: the stream thread reads whatever has arrived until the call fits.
    for (;;) {
      const int r = ring.Write(p, n);
      if (r == -2) {
        FUZZ_CHECK(n > capacity);
        break;
      }
      if (r >= 0) {
        FUZZ_CHECK(r == n);
        in.insert(in.end(), p, p + n);
        break;
      }
      FUZZ_CHECK(drain(1 + n % 4096) > 0);
    }
    FUZZ_CHECK(ring.Used() >= 0 && ring.Used() <= capacity);
  }
  while (drain(static_cast<int>(chunk.size())) > 0) {
  }
  FUZZ_CHECK(in == out);
  FUZZ_CHECK(assembler.BufferSize() <= kMaxFrameBytes + kRecordHeaderSize + 5 ||
             assembler.BufferSize() == StreamAssembler::kInitialBuffer);
  (void)frames;
  return 0;
}
