#include "player/disk/recordfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/bytes.h"

namespace vyxdisk {

uint32_t RecordFileHead::Get(size_t at) const { return vyx::ReadLE32(bytes + at); }
void RecordFileHead::Set(size_t at, uint32_t v) { vyx::WriteLE32(bytes + at, v); }

uint64_t RecordInfo::StartTime() const { return vyx::ReadLE64(bytes + 224); }
void RecordInfo::SetStartTime(uint32_t diskTime) { vyx::WriteLE64(bytes + 224, diskTime); }
uint32_t RecordInfo::FrameRate() const { return vyx::ReadLE32(bytes + 232); }
uint32_t RecordInfo::Width() const { return vyx::ReadLE32(bytes + 236); }
uint32_t RecordInfo::Height() const { return vyx::ReadLE32(bytes + 240); }

uint32_t FrameHeader::PayloadLength() const { return vyx::ReadLE32(bytes + 16); }
int32_t FrameHeader::FrameType() const { return static_cast<int32_t>(vyx::ReadLE32(bytes + 20)); }

IndexEntry IndexEntry::Parse(const uint8_t* p) {
  IndexEntry e;
  for (int i = 0; i < 3; ++i) e.words[i] = vyx::ReadLE32(p + 4 * i);
  e.offset = vyx::ReadLE32(p + 12);
  e.time = vyx::ReadLE32(p + 16);
  return e;
}

void IndexEntry::Serialize(uint8_t* p) const {
  for (int i = 0; i < 3; ++i) vyx::WriteLE32(p + 4 * i, words[i]);
  vyx::WriteLE32(p + 12, offset);
  vyx::WriteLE32(p + 16, time);
}

int FindFrameByTime(uint32_t time, const std::vector<IndexEntry>& index) {
  if (index.empty()) return -1;
  for (size_t i = 0; i < index.size(); ++i) {
    if (index[i].time >= time) return static_cast<int>(i);
  }
  return static_cast<int>(index.size() - 1);
}

int64_t EntryTimeMs(int64_t countedMs, int64_t entrySecondMs) {
  return countedMs >= entrySecondMs && countedMs < entrySecondMs + 1000 ? countedMs : entrySecondMs;
}

bool CRecordFile::Fail(const std::string& why) {
  m_error = m_path + ": " + why;
  Close();
  return false;
}

void CRecordFile::Close() {
  m_file.Close();
  m_index.clear();
  m_entryMs.clear();
  m_endOfFrames = 0;
  m_cutShort = false;
  m_indexNote.clear();
  m_lastPictureTime = 0;
}

bool CRecordFile::Open(const std::string& path, bool readIndex) {
  Close();
  m_path = path;
  m_error.clear();
  m_errorCode = 0;
  if (!m_file.Open(path)) {
    m_errorCode = errno;
    return Fail("cannot be opened");
  }
  const uint64_t size = m_file.Size();
  if (!m_file.ReadExact(0, m_head.bytes, kHeadSize, &m_errorCode)) return Fail("head is short");
  const uint64_t info = m_head.InfoOffset();
  if (info + kBlockHeaderSize + kInfoSize > size) return Fail("info offset lies past the end of the file");
  if (!m_file.ReadExact(info, m_blockHeader.bytes, kBlockHeaderSize, &m_errorCode) ||
      !m_file.ReadExact(info + kBlockHeaderSize, m_info.bytes, kInfoSize, &m_errorCode)) {
    return Fail("info record cannot be read");
  }
  const uint64_t firstFrame = m_head.FirstFrameOffset();
  m_endOfFrames = m_head.EndOfFrames();
  if (m_endOfFrames < firstFrame) return Fail("end of frames lies before the first frame");
  if (firstFrame > size) return Fail("first frame lies past the end of the file");
  if (m_endOfFrames > size) {
    // Cut short: the frames end where the file does, at its last whole
    // frame, and never run into an index that is still there.
    m_cutShort = true;
    m_endOfFrames = size;
    const uint64_t indexAt = m_head.IndexOffset();
    if (indexAt >= firstFrame && indexAt < m_endOfFrames) m_endOfFrames = indexAt;
    TrimToWholeFrames();
  }
  if (!readIndex) return true;
  if (m_cutShort) {
    m_indexNote = "file cut short";
    return WalkIndex() || Fail("cut short before its first picture");
  }

  const uint64_t indexAt = m_head.IndexOffset();
  uint8_t head[kIndexHeadSize];
  if (indexAt + kIndexHeadSize > size || !m_file.ReadExact(indexAt, head, sizeof head))
    return WalkInstead("index head lies past the end of the file");
  const uint32_t end = vyx::ReadLE32(head + 4);
  const uint32_t first = vyx::ReadLE32(head + 8);
  if (first > end) return WalkInstead("index first entry lies above its end");
  const uint64_t count = end - first;
  if (indexAt + kIndexHeadSize + count * kIndexEntrySize > size)
    return WalkInstead("index entries run past the end of the file");
  std::vector<uint8_t> raw(static_cast<size_t>(count * kIndexEntrySize));
  if (!raw.empty() && !m_file.ReadExact(indexAt + kIndexHeadSize, raw.data(), raw.size()))
    return WalkInstead("index entries cannot be read");
  std::vector<IndexEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  uint64_t previous = firstFrame;
  for (size_t k = 0; k < count; ++k) {
    IndexEntry e = IndexEntry::Parse(raw.data() + k * kIndexEntrySize);
    // Entries point into the frames, in file order; the last may point just behind them.
    if (e.offset < previous || e.offset > m_endOfFrames)
      return WalkInstead("index entry offset out of order or outside the frames");
    previous = e.offset;
    entries.push_back(e);
  }
  m_index = std::move(entries);
  return true;
}

bool CRecordFile::WalkInstead(const std::string& why) {
  m_indexNote = why;
  return WalkIndex() || Fail(why + ", and no picture in the frames");
}

void CRecordFile::TrimToWholeFrames() {
  static const uint8_t kZeroHeader[kFrameHeaderSize] = {};
  uint64_t at = m_head.FirstFrameOffset();
  uint64_t end = at;
  FrameHeader h;
  while (at != 0) {
    if (!ReadFrameHeader(at, &h)) {
      // A damaged header, or the frame cut off by the end: whole frames may
      // still follow the damage.
      at = FindFrameFrom(at + 1);
      continue;
    }
    // A header of zeros is the fill in front of an index, not a frame.
    if (std::memcmp(h.bytes, kZeroHeader, kFrameHeaderSize) == 0) break;
    at += kFrameHeaderSize + h.PayloadLength();
    end = at;
  }
  m_endOfFrames = end;
}

bool CRecordFile::WalkIndex() {
  const uint32_t rate = m_info.FrameRate();
  const uint32_t fps = rate > 0 && rate <= 240 ? rate : 25;
  const uint32_t start = static_cast<uint32_t>(m_info.StartTime() & 0xFFFFFFFFu);
  std::vector<IndexEntry> entries;
  uint64_t pictures = 0;
  uint64_t firstPicture = 0;
  FrameHeader h;
  uint64_t at = m_head.FirstFrameOffset();
  while (at != 0 && at < m_endOfFrames) {
    if (!ReadFrameHeader(at, &h)) {
      at = FindFrameFrom(at + 1);  // the walk goes on past a damaged header
      continue;
    }
    const uint64_t next = at + kFrameHeaderSize + h.PayloadLength();
    if (!h.IsVideo() || h.PayloadLength() == 0) {
      at = next;
      continue;
    }
    const uint32_t time = start + static_cast<uint32_t>(pictures / fps);
    if (pictures == 0) firstPicture = at;
    if (h.FrameType() == kFrameVideoKey) entries.push_back(IndexEntry{{}, static_cast<uint32_t>(at), time});
    m_lastPictureTime = time;
    ++pictures;
    at = next;
  }
  if (pictures == 0) return false;
  if (entries.empty()) entries.push_back(IndexEntry{{}, static_cast<uint32_t>(firstPicture), start});
  m_index = std::move(entries);
  if (m_indexNote.empty()) m_indexNote = "index rebuilt";
  return true;
}

double CRecordFile::PictureRate() const {
  const uint32_t rate = m_info.FrameRate();
  return rate > 0 && rate <= 240 ? rate : 25;
}

uint64_t CRecordFile::CountPictures(uint64_t from, uint64_t to) const {
  uint64_t pictures = 0;
  FrameHeader h;
  for (uint64_t at = from; at != 0 && at < to;) {
    if (!ReadFrameHeader(at, &h)) {
      at = FrameAfterDamage(at);
      continue;
    }
    if (h.IsVideo()) ++pictures;
    at = NextFrame(at);
  }
  return pictures;
}

int64_t CRecordFile::EntryMs(size_t k) const {
  // Each entry is timed on from the one before, from the block's first
  // picture, as play from the start times it: a seek then goes on with the
  // picture that played at that time, also where key pictures fall at a
  // different point of each second.
  if (m_entryMs.empty()) {
    const int64_t firstMs = int64_t{m_index[0].time} * 1000;
    const uint64_t before = CountPictures(m_head.FirstFrameOffset(), m_index[0].offset);
    m_entryMs.push_back(EntryTimeMs(firstMs + PicturesMs(before, PictureRate()), firstMs));
  }
  while (m_entryMs.size() <= k) {
    const size_t i = m_entryMs.size();
    const uint64_t pictures = CountPictures(m_index[i - 1].offset, m_index[i].offset);
    m_entryMs.push_back(
        EntryTimeMs(m_entryMs.back() + PicturesMs(pictures, PictureRate()), int64_t{m_index[i].time} * 1000));
  }
  return m_entryMs[k];
}

int CRecordFile::KeyEntryAtOrBefore(int64_t diskMs) const {
  if (m_index.empty() || diskMs < 0) return -1;
  const uint32_t second = static_cast<uint32_t>(diskMs / 1000);
  int i = FindFrameByTime(second);
  if (m_index[static_cast<size_t>(i)].time < second) return i;  // all earlier
  // Entries of earlier seconds come before; of this second, those timed up to diskMs.
  int best = i - 1;
  for (; static_cast<size_t>(i) < m_index.size() && m_index[static_cast<size_t>(i)].time == second; ++i) {
    if (EntryMs(static_cast<size_t>(i)) > diskMs) break;
    best = i;
  }
  return best;
}

int CRecordFile::KeyEntryAfter(int64_t diskMs) const {
  const int before = KeyEntryAtOrBefore(diskMs);
  const size_t next = before < 0 ? 0 : static_cast<size_t>(before) + 1;
  return next < m_index.size() ? static_cast<int>(next) : -1;
}

uint64_t CRecordFile::PictureAtOrAfter(int64_t diskMs) const {
  const int k = KeyEntryAtOrBefore(diskMs);
  if (k < 0) return m_head.FirstFrameOffset();
  size_t nextEntry = static_cast<size_t>(k);
  int64_t base = EntryMs(nextEntry);
  uint64_t pictures = 0;
  FrameHeader h;
  for (uint64_t at = m_index[nextEntry].offset; at != 0 && at < m_endOfFrames;) {
    if (!ReadFrameHeader(at, &h)) {
      at = FrameAfterDamage(at);
      continue;
    }
    // The entries met on the way time their pictures as a player does.
    for (; nextEntry < m_index.size() && m_index[nextEntry].offset <= at; ++nextEntry) {
      if (m_index[nextEntry].offset != at) continue;
      base = EntryTimeMs(base + PicturesMs(pictures, PictureRate()), int64_t{m_index[nextEntry].time} * 1000);
      pictures = 0;
    }
    if (h.IsVideo()) {
      if (base + PicturesMs(pictures, PictureRate()) >= diskMs) return at;
      ++pictures;
    }
    at = NextFrame(at);
  }
  return m_endOfFrames;
}

bool CRecordFile::SelectFrames(uint32_t from, uint32_t to, FrameSelection* sel) const {
  const int s = FindFrameByTime(from);
  const int e = FindFrameByTime(to);
  if (s < 0 || e < 0 || s > e) return false;
  sel->first = s;
  sel->begin = m_index[static_cast<size_t>(s)].offset;
  if (m_index[static_cast<size_t>(e)].time >= to) {
    sel->last = e;
    sel->end = m_index[static_cast<size_t>(e)].offset;
  } else {
    // The range runs past the last entry: keep the block's tail.
    sel->last = e;
    sel->end = m_endOfFrames;
  }
  return sel->end >= sel->begin;
}

bool CRecordFile::SelectWholeFrames(uint32_t from, uint32_t to, FrameSelection* sel) {
  if (!SelectFrames(from, to, sel)) return false;
  if (IndexWalked() || (FrameStartsAt(sel->begin) && FrameStartsAt(sel->end))) return true;
  if (!WalkIndex()) return false;
  m_indexNote = "index entry does not start a frame";
  return SelectFrames(from, to, sel);
}

bool CRecordFile::SelectHandOver(uint32_t from, uint32_t to, int64_t startMs, int64_t endMs, FrameSelection* sel) {
  if (!SelectWholeFrames(from, to, sel)) return false;
  if (startMs >= 0) {
    const int k = KeyEntryAtOrBefore(startMs);
    if (k >= 0) {
      sel->first = k;
      sel->begin = m_index[static_cast<size_t>(k)].offset;
    }
  }
  if (endMs >= 0) {
    sel->end = PictureAtOrAfter(endMs);
    sel->last = sel->first - 1;
    while (static_cast<size_t>(sel->last + 1) < m_index.size() &&
           m_index[static_cast<size_t>(sel->last + 1)].offset < sel->end)
      ++sel->last;
  }
  return sel->end >= sel->begin;
}

bool CRecordFile::FrameStartsAt(uint64_t offset) const {
  if (offset == m_endOfFrames) return true;
  FrameHeader h;
  if (!ReadFrameHeader(offset, &h)) return false;
  const uint64_t next = offset + kFrameHeaderSize + h.PayloadLength();
  return next == m_endOfFrames || ReadFrameHeader(next, &h);
}

bool CRecordFile::ReadFrameHeader(uint64_t offset, FrameHeader* header, int* readError) const {
  if (readError) *readError = 0;
  const uint64_t endOfFrames = m_endOfFrames;
  if (offset < m_head.FirstFrameOffset() || offset + kFrameHeaderSize > endOfFrames) return false;
  if (!m_file.ReadExact(offset, header->bytes, kFrameHeaderSize, readError)) return false;
  return offset + kFrameHeaderSize + header->PayloadLength() <= endOfFrames;
}

bool CRecordFile::ReadFrame(uint64_t offset, FrameHeader* header, std::vector<uint8_t>* payload, int* readError) const {
  if (!ReadFrameHeader(offset, header, readError)) return false;
  payload->resize(header->PayloadLength());
  return payload->empty() || m_file.ReadExact(offset + kFrameHeaderSize, payload->data(), payload->size(), readError);
}

uint64_t CRecordFile::NextFrame(uint64_t offset) const {
  FrameHeader h;
  if (!ReadFrameHeader(offset, &h)) return 0;
  const uint64_t next = offset + kFrameHeaderSize + h.PayloadLength();
  return next < m_endOfFrames ? next : 0;
}

uint64_t CRecordFile::FrameAfterDamage(uint64_t offset) const {
  // A walked index names only the frames its walk found: look for the next one.
  if (IndexWalked()) return FindFrameFrom(offset + 1);
  for (const IndexEntry& e : m_index) {
    if (e.offset > offset && e.offset < m_endOfFrames && FrameStartsAt(e.offset)) return e.offset;
  }
  return 0;
}

uint64_t CRecordFile::FindFrameFrom(uint64_t offset) const {
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> buf(kPiece + kFrameHeaderSize);
  // Pieces overlap by one header, so a header across their border is seen.
  for (uint64_t from = offset; from + kFrameHeaderSize <= m_endOfFrames; from += kPiece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), m_endOfFrames - from));
    if (!m_file.ReadExact(from, buf.data(), n)) return 0;
    for (size_t i = 0; i + kFrameHeaderSize <= n && i < kPiece; ++i) {
      const uint8_t* p = buf.data() + i;
      const uint32_t type = vyx::ReadLE32(p + 20);
      const uint32_t length = vyx::ReadLE32(p + 16);
      if (type > static_cast<uint32_t>(kFrameAudio) || length == 0) continue;
      const uint64_t at = from + i;
      const uint64_t next = at + kFrameHeaderSize + length;
      if (next > m_endOfFrames) continue;
      // A frame is followed by another one or by the end of the frames.
      FrameHeader h;
      if (next == m_endOfFrames || ReadFrameHeader(next, &h)) return at;
    }
  }
  return 0;
}

}  // namespace vyxdisk
