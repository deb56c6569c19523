#include "QORPlay/streamassembler.h"

#include <algorithm>

#include "platform/base/bytes.h"

namespace qorplay {

StreamAssembler::StreamAssembler() : m_buf(kInitialBuffer, 0) { Restart(0xB6); }

void StreamAssembler::Restart(uint8_t code) {
  m_buf[0] = 0;
  m_buf[1] = 0;
  m_buf[2] = 1;
  m_buf[3] = code;
  m_pos = 4;
}

void StreamAssembler::Push(const uint8_t* data, size_t n, const FrameSink& sink) {
  // Frame bytes, the next record's 12-byte header and its start code must fit.
  constexpr size_t kTail = kRecordHeaderSize + 4;
  for (size_t i = 0; i < n; ++i) {
    const size_t p = m_pos;
    m_buf[p] = data[i];
    if (p + 1 >= m_buf.size()) {  // longer than announced or than any frame: drop
      if (m_started) ++m_dropped;
      m_started = false;
      Restart(0xB6);
      continue;
    }
    m_pos = p + 1;
    // The VOP start code right after a GOV header is the same frame's.
    if (!IsRecordFrameStart(&m_buf[p - 3], p - 3)) continue;
    if (p < kTail + 3) {
      // A start code so close to the buffer start has no whole header before
      // it that leaves the frame its own start code: the header would overlap it.
      if (m_started) ++m_dropped;
      m_started = false;
      Restart(m_buf[p]);
      continue;
    }
    const size_t frameLen = p - (kTail - 1);
    if (m_started) {
      if (m_length == frameLen) sink(m_buf.data(), m_length, m_time);
      else ++m_dropped;
    }
    const RecordHeader h = ParseRecordHeader(&m_buf[p - (kTail - 1)]);
    m_started = true;
    m_time = h.time;
    m_length = h.length;
    if (m_length <= kMaxFrameBytes && m_length + kTail + 1 > m_buf.size()) m_buf.resize(m_length + kTail + 1, 0);
    Restart(m_buf[p]);
  }
}

}  // namespace qorplay
