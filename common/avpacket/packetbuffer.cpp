#include "common/avpacket/packetbuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include <climits>
#include <cstring>

namespace vyx::av {

PacketBuffer::~PacketBuffer() { av_buffer_unref(&buf_); }

bool PacketBuffer::fill(AVPacket* packet, const uint8_t* data, size_t size) {
  if (!packet || (!data && size > 0) || size > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
    return false;
  const size_t need = size + AV_INPUT_BUFFER_PADDING_SIZE;
  // Reused while nobody else holds it; a new one has room to spare so that
  // slightly larger pictures do not make another.
  if (!buf_ || static_cast<size_t>(buf_->size) < need || !av_buffer_is_writable(buf_)) {
    av_buffer_unref(&buf_);
    const size_t want = need + need / 4 > static_cast<size_t>(INT_MAX) ? need : need + need / 4;
    buf_ = av_buffer_alloc(want);
    if (!buf_) return false;
    ++allocations_;
  }
  if (size > 0) std::memcpy(buf_->data, data, size);
  std::memset(buf_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet->buf = av_buffer_ref(buf_);
  if (!packet->buf) return false;
  packet->data = buf_->data;
  packet->size = static_cast<int>(size);
  return true;
}

}  // namespace vyx::av
