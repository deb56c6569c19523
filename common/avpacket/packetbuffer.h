#pragma once
// Feeding a libavcodec decoder from bytes the caller owns.
//
// A packet without a buffer of its own is copied by the decoder into a fresh
// allocation for every call (and freed again after decoding): for large
// pictures that is a new, page-faulting buffer per picture. PacketBuffer
// instead copies the bytes into one padded, reference-counted buffer of its
// own and lets the packet reference it; the decoder then takes the packet
// without a copy, and the buffer is reused for the next packet as soon as the
// decoder has let go of it (a new one is made only while it still holds it,
// or when a packet does not fit).
#include <cstddef>
#include <cstdint>

struct AVBufferRef;
struct AVPacket;

namespace vyx::av {

class PacketBuffer {
 public:
  PacketBuffer() = default;
  ~PacketBuffer();
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  // Points `packet` (which must hold no data) at a copy of `data`, followed
  // by the zeroed padding the decoder reads past the end. The caller unrefs
  // the packet after handing it to the decoder. False when out of memory or
  // the size does not fit a packet.
  bool fill(AVPacket* packet, const uint8_t* data, size_t size);
  // Buffers made so far (for tests).
  int allocations() const { return allocations_; }

 private:
  AVBufferRef* buf_ = nullptr;
  int allocations_ = 0;
};

}  // namespace vyx::av
