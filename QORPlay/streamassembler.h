#pragma once
// Cuts frame records out of a byte stream. A record is recognised when the
// header and start code of the next record arrive: the length remembered from
// a record's header must equal the bytes up to the next header, else the frame
// is dropped. A frame starts with a VOP start code or with a GOV header before
// its VOP. Once a header is read, its length says where the next start code
// stands: a start code before that place is frame or header bytes (a record
// header's own bytes may hold one). Only when the expected code is not there
// are the bytes held for the record searched again, so a damaged stream
// resynchronises. The assembly buffer grows with the announced record length,
// up to the largest frame the camera client delivers.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "QORPlay/streamrecord.h"

namespace qorplay {

class StreamAssembler {
 public:
  static constexpr size_t kInitialBuffer = 50000;
  // Frame (starting with its start code), its length and time.
  using FrameSink = std::function<void(const uint8_t* frame, uint32_t length, const RecordTime& time)>;

  StreamAssembler();
  void Push(const uint8_t* data, size_t n, const FrameSink& sink);
  size_t BufferSize() const { return m_buf.size(); }
  uint32_t Dropped() const { return m_dropped; }

 private:
  void Restart(uint8_t code);  // the buffer starts with the frame start code 00 00 01 <code>
  void Step(uint8_t byte, const FrameSink& sink);
  std::vector<uint8_t> m_buf;
  size_t m_pos = 4;
  size_t m_expectAt = 0;           // where the next start code's last byte stands; 0: search
  std::deque<uint8_t> m_research;  // bytes of a damaged record, searched again before new ones
  bool m_started = false;
  uint32_t m_length = 0;
  RecordTime m_time;
  uint32_t m_dropped = 0;
};

}  // namespace qorplay
