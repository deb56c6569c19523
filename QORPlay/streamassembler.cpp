#include "QORPlay/streamassembler.h"

#include <algorithm>

#include "platform/base/bytes.h"

namespace qorplay {

namespace {
// Frame bytes, the next record's 12-byte header and its start code must fit.
constexpr size_t kTail = kRecordHeaderSize + 4;
}  // namespace

// A stream begins with a record header: the first start code is expected
// right after it.
StreamAssembler::StreamAssembler() : m_buf(kInitialBuffer, 0), m_expectAt(kTail + 3) { Restart(0xB6); }

void StreamAssembler::Restart(uint8_t code) {
  m_buf[0] = 0;
  m_buf[1] = 0;
  m_buf[2] = 1;
  m_buf[3] = code;
  m_pos = 4;
}

void StreamAssembler::Push(const uint8_t* data, size_t n, const FrameSink& sink) {
  for (size_t i = 0; i < n || !m_research.empty();) {
    if (!m_research.empty()) {
      const uint8_t byte = m_research.front();
      m_research.pop_front();
      Step(byte, sink);
    } else {
      Step(data[i++], sink);
    }
  }
}

void StreamAssembler::Step(uint8_t byte, const FrameSink& sink) {
  const size_t p = m_pos;
  m_buf[p] = byte;
  if (p + 1 >= m_buf.size()) {  // longer than announced or than any frame: drop
    if (m_started) ++m_dropped;
    m_started = false;
    m_expectAt = 0;
    Restart(0xB6);
    return;
  }
  m_pos = p + 1;
  if (m_expectAt != 0) {
    if (p < m_expectAt) return;
    m_expectAt = 0;
    if (!IsFrameStart(&m_buf[p - 3])) {
      // The record is damaged: its bytes may hold the next records. They are
      // searched again, unless they are being searched again already: then
      // the search just goes on from here.
      if (m_started) ++m_dropped;
      m_started = false;
      if (m_research.empty()) {
        m_research.assign(m_buf.begin() + 4, m_buf.begin() + static_cast<std::ptrdiff_t>(p + 1));
        Restart(0xB6);
      }
      return;
    }
  } else if (!IsRecordFrameStart(&m_buf[p - 3], p - 3)) {
    // The VOP start code right after a GOV header is the same frame's.
    return;
  }
  if (p < kTail + 3) {
    // A start code so close to the buffer start has no whole header before
    // it that leaves the frame its own start code: the header would overlap it.
    if (m_started) ++m_dropped;
    m_started = false;
    Restart(m_buf[p]);
    return;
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
  if (m_length <= kMaxFrameBytes) {
    if (m_length + kTail + 1 > m_buf.size()) m_buf.resize(m_length + kTail + 1, 0);
    m_expectAt = m_length + kTail - 1;
  }
  Restart(m_buf[p]);
}

}  // namespace qorplay
