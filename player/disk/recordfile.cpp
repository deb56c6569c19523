#include "player/disk/recordfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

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

namespace {

// How far around an entry other entries place it inside its second: a few
// seconds, few entries, so a seek reads little wherever it lands. The
// seconds must be enough to tell a rate stated a sixth too low (30 as 25),
// and the entries enough to span them where key pictures lie 0.4 s apart.
constexpr uint32_t kTimingSeconds = 5;
constexpr size_t kTimingEntries = 16;
// How much of the frames' end Open reads with the index head behind them
// (more than a second of pictures at a recorder's usual sizes), and how far
// the index may lie behind the frames for that.
constexpr uint64_t kTailBytes = 128 * 1024;
constexpr uint64_t kTailGapMax = 64 * 1024;
// Where a second of pictures is larger: read once, when sound is first timed.
constexpr uint64_t kTailFarBytes = 2 * 1024 * 1024;
// A block's start read for the sound in front of its first picture: a
// second's sound and the picture's header.
constexpr uint64_t kStartBytes = 64 * 1024;
// How far around an entry, key pictures seconds apart, the index alone
// (no frames read) tells the pace of its stretch: enough seconds to rule out
// a rate stated a tenth off, and few enough that the stretch is the entry's
// own, not one a rate change or a pause away.
constexpr uint32_t kStretchSeconds = 12;
constexpr size_t kStretchEntries = 16;
// A stretch the stated rate fits this long, without a pause, runs at it:
// a rate stated wrong by a tenth or more leaves it sooner.
constexpr uint32_t kStatedSeconds = 10;
}  // namespace

bool CRecordFile::Fail(const std::string& why) {
  m_error = m_path + ": " + why;
  Close();
  return false;
}

void CRecordFile::ResetTiming() {
  m_entryMs.assign(m_index.size(), -1);
  m_picturesBefore.assign(m_index.size(), -1);
  m_soundRunsBefore.assign(m_index.size(), -1);
  m_keyEntry.assign(m_index.size(), -1);
}

void CRecordFile::Close() {
  m_file.Close();
  m_index.clear();
  ResetTiming();
  m_soundLeads = -1;
  m_tailLeads = -1;
  m_nextBlock.clear();
  m_endOfFrames = 0;
  m_cutShort = false;
  m_indexNote.clear();
  m_lastPictureTime = 0;
}

bool CRecordFile::OpenHead(const std::string& path) {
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
    // Cut short: the frames end where the file does (Open trims them to
    // its last whole frame), and never run into an index still there.
    m_cutShort = true;
    m_endOfFrames = size;
    const uint64_t indexAt = m_head.IndexOffset();
    if (indexAt >= firstFrame && indexAt < m_endOfFrames) m_endOfFrames = indexAt;
  }
  return true;
}

bool CRecordFile::Open(const std::string& path, bool readIndex) {
  if (!OpenHead(path)) return false;
  if (m_cutShort) TrimToWholeFrames();
  if (!readIndex) return true;
  if (m_cutShort) {
    m_indexNote = "file cut short";
    return WalkIndex() || Fail("cut short before its first picture");
  }

  const uint64_t size = m_file.Size();
  const uint64_t firstFrame = m_head.FirstFrameOffset();
  const uint64_t indexAt = m_head.IndexOffset();
  uint8_t head[kIndexHeadSize];
  // The end of the frames comes with the index head behind it, in the same
  // read: it tells how the block stores its sound (SoundLeadsPictures).
  std::vector<uint8_t> tail;
  uint64_t tailFrom = m_endOfFrames;
  if (indexAt >= m_endOfFrames && indexAt - m_endOfFrames <= kTailGapMax && indexAt + kIndexHeadSize <= size) {
    tailFrom = m_endOfFrames - std::min(m_endOfFrames - firstFrame, kTailBytes);
    tail.resize(static_cast<size_t>(indexAt + kIndexHeadSize - tailFrom));
    if (m_file.ReadExact(tailFrom, tail.data(), tail.size()))
      std::memcpy(head, tail.data() + (indexAt - tailFrom), sizeof head);
    else
      tail.clear();
  }
  if (tail.empty() && (indexAt + kIndexHeadSize > size || !m_file.ReadExact(indexAt, head, sizeof head)))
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
  ResetTiming();
  if (!tail.empty()) m_tailLeads = TailSoundLeads(tail.data(), tailFrom, m_endOfFrames);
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
  ResetTiming();
  if (m_indexNote.empty()) m_indexNote = "index rebuilt";
  return true;
}

double CRecordFile::PictureRate() const {
  const uint32_t rate = m_info.FrameRate();
  return rate > 0 && rate <= 240 ? rate : 25;
}

uint64_t CRecordFile::CountPictures(uint64_t from, uint64_t to, uint64_t* soundRuns) const {
  // The frames are read in large pieces, front to back, and their headers
  // taken from the pieces: a few reads where there are many frames, and a
  // disk reads ahead best that way.
  constexpr uint64_t kPiece = 256 * 1024;
  uint64_t pictures = 0, runs = 0;
  bool inSound = false;  // the frame before was sound
  uint64_t pieceAt = 0, pieceEnd = 0;  // what m_piece holds
  FrameHeader h;
  for (uint64_t at = from; at != 0 && at < to;) {
    if (at < pieceAt || at + kFrameHeaderSize > pieceEnd) {
      const uint64_t n = std::min(std::max(to - at, uint64_t{kFrameHeaderSize}), kPiece);
      pieceAt = at;
      pieceEnd = at + n <= m_endOfFrames ? at + n : 0;
      if (pieceEnd != 0) {
        m_piece.resize(static_cast<size_t>(n));
        if (!ReadBytes(at, m_piece.data(), m_piece.size())) pieceEnd = 0;
      }
      if (pieceEnd == 0) {
        pieceAt = 0;
        at = FrameAfterDamage(at);  // the header cannot be read
        continue;
      }
    }
    std::memcpy(h.bytes, m_piece.data() + (at - pieceAt), kFrameHeaderSize);
    const uint64_t next = at + kFrameHeaderSize + h.PayloadLength();
    if (at < m_head.FirstFrameOffset() || next > m_endOfFrames) {
      at = FrameAfterDamage(at);
      continue;
    }
    if (h.IsVideo()) ++pictures;
    if (h.IsAudio() && !inSound) ++runs;
    if (h.IsVideo() || h.IsAudio()) inSound = h.IsAudio();
    at = next;
  }
  if (soundRuns) *soundRuns = runs;
  return pictures;
}

uint64_t CRecordFile::PicturesBefore(size_t k) const {
  int64_t& n = m_picturesBefore[k];
  if (n < 0) {
    const uint64_t from = k == 0 ? m_head.FirstFrameOffset() : m_index[k - 1].offset;
    uint64_t runs = 0;
    n = static_cast<int64_t>(CountPictures(from, m_index[k].offset, &runs));
    m_soundRunsBefore[k] = static_cast<int64_t>(runs);
  }
  return static_cast<uint64_t>(n);
}

uint64_t CRecordFile::SoundRunsBefore(size_t k) const {
  PicturesBefore(k);
  return static_cast<uint64_t>(m_soundRunsBefore[k]);
}

int64_t CRecordFile::EntryMs(size_t k) const {
  if (m_entryMs[k] >= 0) return m_entryMs[k];
  const uint32_t second = m_index[k].time;
  const int64_t ownMs = int64_t{second} * 1000;
  // Each entry near k says k's picture lies in [its second + the pictures
  // between them, + 1 s). Where they all agree, k lies at the earliest time
  // the entries before it allow: those behind it tell whether the rate is
  // right, but at a rate stated too high they would place it late.
  int64_t earliest = ownMs, lower = ownMs, upper = ownMs + 1000;
  auto allow = [&](uint32_t entrySecond, int64_t picturesMs, bool before, bool bounded) {
    const int64_t from = int64_t{entrySecond} * 1000 + picturesMs;
    lower = std::max(lower, from);
    if (before) earliest = std::max(earliest, from);
    if (bounded) upper = std::min(upper, from + 1000);
  };
  // The entries of the few seconds before k; where they are fewer (near the
  // block's start, or behind a pause), also those of the first seconds from
  // there: fewer seconds cannot tell a rate stated too low (nor can entries
  // across a pause, which adds time) and would place k late. They are
  // counted front to back, as a disk reads best.
  size_t first = 0, unbroken = 0;
  TimingEntries(k, &first, &unbroken);
  int64_t runStart = -1;  // second the entries up to k start counting from
  if (unbroken > 0 && PausesAt(unbroken))
    runStart = m_index[unbroken].time;
  else if (first == 0)
    runStart = m_index[0].time;
  size_t last = k;
  if (runStart >= 0)
    while (last + 1 < m_index.size() && last - k < kTimingEntries &&
           m_index[last + 1].time <= runStart + int64_t{kTimingSeconds})
      ++last;
  for (size_t i = first + 1; i <= last; ++i) PicturesBefore(i);
  const Stretch stretch = TimingStretch(k, first, last);
  const double rate = stretch.rate;
  uint64_t pictures = 0;
  for (size_t j = k; j > first;) {
    pictures += PicturesBefore(j);
    --j;
    allow(m_index[j].time, PicturesMs(pictures, rate), true, true);
  }
  // The block's first picture comes no earlier than its first entry's second.
  if (first == 0) allow(m_index[0].time, PicturesMs(pictures + PicturesBefore(0), rate), true, false);
  pictures = 0;
  for (size_t i = k + 1; i <= last; ++i) {
    pictures += PicturesBefore(i);
    allow(m_index[i].time, -PicturesMs(pictures, rate), false, true);
  }
  // They disagree (the picture rate is wrong, or the recording paused): the
  // index's second is the time.
  int64_t ms = lower < upper ? earliest : ownMs;
  // The last entry of a stretch at the stated rate may be the first of one
  // at another (a camera changing its rate): the entries behind it, at
  // theirs, place it no earlier than they allow.
  if (stretch.closesStated) {
    const Stretch behind = FitStretch(k + 1, stretch.perEntry);
    if (!behind.stated)
      for (size_t i = k + 1; i < m_index.size() && m_index[i].time <= second + kTimingSeconds; ++i)
        ms = std::max(ms, int64_t{m_index[i].time} * 1000 - PicturesMs((i - k) * stretch.perEntry, behind.rate));
    ms = std::min(ms, ownMs + 999);
  }
  // Nor before an entry of the same second in front of it (they place it
  // from other entries): the pictures between them never run back.
  if (k > 0 && m_index[k - 1].time == second) ms = std::max(ms, EntryMs(k - 1));
  m_entryMs[k] = ms;
  return ms;
}

CRecordFile::Stretch CRecordFile::TimingStretch(size_t k, size_t first, size_t last) const {
  // Entries of their own seconds, seconds apart: a few seconds of them
  // allow rates a fifth apart, so a rate stated too low goes unseen and
  // places them late. A recorder's key pictures come a fixed number of
  // pictures apart; where those counted already agree, the index around
  // them (no frames read) tells their pace.
  Stretch stated{PictureRate(), true, false, 0};
  if (last < first + 2) return stated;
  const uint64_t perEntry = PicturesBefore(first + 1);
  for (size_t i = first + 1; i <= last; ++i)
    if (PicturesBefore(i) != perEntry || m_index[i].time <= m_index[i - 1].time) return stated;
  return perEntry == 0 ? stated : FitStretch(k, perEntry);
}

CRecordFile::Stretch CRecordFile::FitStretch(size_t k, uint64_t perEntry) const {
  const double rate = PictureRate();
  Stretch stretch{rate, true, false, perEntry};
  // The entries of k's own stretch: a few seconds each side, while their
  // times rise.
  auto window = [&](size_t at) {
    const uint64_t second = m_index[at].time;
    size_t from = at, to = at;
    while (from > 0 && at - from < kStretchEntries && m_index[from - 1].time < m_index[from].time &&
           m_index[from - 1].time + uint64_t{kStretchSeconds} >= second)
      --from;
    while (to + 1 < m_index.size() && to - at < kStretchEntries && m_index[to + 1].time > m_index[to].time &&
           m_index[to + 1].time <= second + kStretchSeconds)
      ++to;
    return std::pair{from, to};
  };
  const uint64_t second = m_index[k].time;
  const auto [from, to] = window(k);
  // An index that names every second for a while is one of whole seconds,
  // and the seconds it skips are pauses, not key pictures far apart.
  size_t run = 0;
  for (size_t i = from + 1; i <= to; ++i) {
    run = m_index[i].time == m_index[i - 1].time + 1 ? run + 1 : 0;
    if (run >= kTimingSeconds) return stretch;
  }
  // Entry i lies in [its second, + 1 s) and, at a steady pace, `step`
  // seconds an entry from k: grows [a, b] around k, nearer entries first,
  // while `fits` takes each one in.
  auto grow = [&](size_t at, auto&& fits) {
    const uint64_t second = m_index[at].time;
    const auto [first, last] = window(at);
    size_t a = at, b = at;
    bool left = a > first, right = b < last;
    while (left || right) {
      const bool takeLeft = left && (!right || second - m_index[a - 1].time <= m_index[b + 1].time - second);
      const size_t i = takeLeft ? a - 1 : b + 1;
      if (!fits(i)) {
        (takeLeft ? left : right) = false;
        continue;
      }
      if (takeLeft) {
        left = --a > first;
      } else {
        right = ++b < last;
      }
    }
    return std::pair{a, b};
  };
  auto entrySeconds = [&](size_t i) { return static_cast<double>(m_index[i].time) - static_cast<double>(second); };
  // The entries the stated rate fits without a pause: where they run for
  // long, k's stretch runs at it (pauses only part such stretches).
  const double statedStep = static_cast<double>(perEntry) / rate;
  auto statedRun = [&](size_t at) {
    double high = -1e9, low = 1e9;  // of entry seconds less their place at the stated rate
    auto fits = [&](size_t i) {
      const double v = entrySeconds(i) - (static_cast<double>(i) - static_cast<double>(at)) * statedStep;
      if (std::max(high, v) - std::min(low, v) >= 1) return false;
      high = std::max(high, v);
      low = std::min(low, v);
      return true;
    };
    fits(at);
    return grow(at, fits);
  };
  auto runsLong = [&](std::pair<size_t, size_t> run) {
    return m_index[run.second].time - m_index[run.first].time >= kStatedSeconds;
  };
  const auto [a, b] = statedRun(k);
  // An index of a few seconds (a clip's) that the stated rate fits from its
  // first entry up to one break and from there to its last runs long on
  // neither side. Where the seconds of the break lack their runs of sound
  // (PictureSpacing), the recording paused there, as the block it was cut
  // from shows: the stated rate holds.
  auto wholeIndex = [&](std::pair<size_t, size_t> before, std::pair<size_t, size_t> behind) {
    if (before.first != 0 || behind.second + 1 != m_index.size() || behind.first != before.second + 1) return false;
    const uint64_t runs = SoundRunsBefore(behind.first);
    return runs > 0 && runs < m_index[behind.first].time - m_index[before.second].time;
  };
  // A stretch cut short by the block's end runs at the stated rate where
  // the one in front of its break does: the break is a pause.
  const bool statedRate = runsLong({a, b}) || (b + 1 == m_index.size() && a > from && runsLong(statedRun(a - 1))) ||
                          (a == 0 && b < to && runsLong(statedRun(b + 1))) ||
                          (a > 0 && wholeIndex(statedRun(a - 1), {a, b})) ||
                          (b + 1 < m_index.size() && wholeIndex({a, b}, statedRun(b + 1)));
  if (statedRate) {
    stretch.closesStated = b == k && k < to;
    return stretch;
  }
  // Else the pace all entries of k's stretch allow, a step an entry between
  // `stepLow` and `stepHigh` seconds: the stated rate where it is one of
  // them.
  double stepLow = 0, stepHigh = 1e9;
  std::vector<size_t> taken{k};
  grow(k, [&](size_t i) {
    // Nor past an entry of a stretch at the stated rate: a rate change.
    if (runsLong(statedRun(i))) return false;
    double lo = stepLow, hi = stepHigh;
    for (size_t j : taken) {
      const double d = entrySeconds(i) - entrySeconds(j);
      const double n = static_cast<double>(i) - static_cast<double>(j);
      const double x = (d - 1) / n, y = (d + 1) / n;
      lo = std::max(lo, std::min(x, y));
      hi = std::min(hi, std::max(x, y));
    }
    if (lo >= hi) return false;
    stepLow = lo;
    stepHigh = hi;
    taken.push_back(i);
    return true;
  });
  if (taken.size() < 2 || (statedStep > stepLow && statedStep < stepHigh)) return stretch;
  // The step that best fits the entries' seconds (a line through them),
  // within those they all allow: each entry's second cuts its time down by
  // anything up to a second, which the middle of the steps allowed is not
  // even about.
  double sumN = 0, sumT = 0, sumNN = 0, sumNT = 0;
  for (size_t i : taken) {
    const double n = static_cast<double>(i) - static_cast<double>(k), t = entrySeconds(i);
    sumN += n;
    sumT += t;
    sumNN += n * n;
    sumNT += n * t;
  }
  const double count = static_cast<double>(taken.size());
  const double spread = sumNN - sumN * sumN / count;
  const double fitted = spread > 0 ? (sumNT - sumN * sumT / count) / spread : (stepLow + stepHigh) / 2;
  const double step = std::clamp(fitted, stepLow, stepHigh);
  stretch.rate = static_cast<double>(perEntry) / step;
  stretch.stated = false;
  return stretch;
}

int64_t CRecordFile::PictureMs(int k, uint64_t n) const {
  const double rate = PictureRate();
  const int64_t firstMs = int64_t{m_index.empty() ? static_cast<uint32_t>(m_info.StartTime() & 0xFFFFFFFFu)
                                                  : m_index[0].time} *
                          1000;
  const int64_t fromMs = k < 0 ? firstMs : EntryMs(static_cast<size_t>(k));
  if (n == 0 || m_index.empty()) return fromMs + PicturesMs(n, rate);
  const size_t next = std::min(static_cast<size_t>(k + 1), m_index.size() - 1);
  if (next == 0) return fromMs + PicturesMs(n, rate);
  // Behind the last entry the pictures keep the pace they had before it.
  const Spacing spacing = next == static_cast<size_t>(k) ? SpacingBeforeLast() : PictureSpacing(next);
  const uint64_t lead = std::min(n, spacing.leadPictures);
  const double ms = static_cast<double>(lead) * spacing.leadMs +
                    static_cast<double>(n - lead) * spacing.ms / spacing.pictures;
  return fromMs + static_cast<int64_t>(ms) + (n >= spacing.holdFrom ? spacing.holdMs : 0);
}

CRecordFile::Spacing CRecordFile::SharedSpacing(size_t next) const {
  const uint64_t pictures = PicturesBefore(next);
  if (pictures == 0) return {1000, PictureRate()};
  return {static_cast<double>(std::max<int64_t>(0, EntryMs(next) - EntryMs(next - 1))), static_cast<double>(pictures)};
}

void CRecordFile::TimingEntries(size_t k, size_t* first, size_t* unbroken) const {
  const uint64_t second = m_index[k].time;
  size_t f = k;
  while (f > 0 && k - f < kTimingEntries && m_index[f - 1].time + uint64_t{kTimingSeconds} >= second) --f;
  size_t u = k;
  while (u > f && uint64_t{m_index[u - 1].time} + 1 >= m_index[u].time) --u;
  *first = f;
  *unbroken = u;
}

bool CRecordFile::PausesAt(size_t k) const {
  if (k == 0 || m_index[k].time <= uint64_t{m_index[k - 1].time} + 1) return false;
  // An index that named every second before (for a few seconds, or since the
  // block's start) skips seconds where the recording paused; one whose key
  // pictures lie seconds apart skips them all along.
  size_t j = k - 1;
  while (j > 0 && uint64_t{m_index[j - 1].time} + 1 >= m_index[j].time &&
         uint64_t{m_index[j].time} + kTimingSeconds > m_index[k - 1].time)
    --j;
  return j == 0 || uint64_t{m_index[j].time} + kTimingSeconds <= m_index[k - 1].time;
}

CRecordFile::Spacing CRecordFile::SpacingBeforeLast() const {
  const size_t last = m_index.size() - 1;
  // The whole seconds in front of the last entry's, from the first entry of
  // each: the entries of one second may not be placed inside it (the rate
  // stated is wrong), but the pictures of the few seconds before tell the
  // pace. Only the entries that timed the last one are counted, back to a
  // pause or key pictures seconds apart; where they are fewer seconds (their
  // entries may lie anywhere in their seconds), the pictures keep the
  // spacing in front of the last entry.
  size_t first = 0, from = 0;
  TimingEntries(last, &first, &from);
  while (from < last && from > 0 && m_index[from - 1].time == m_index[from].time) ++from;
  size_t to = last;
  while (to > from && m_index[to - 1].time == m_index[last].time) --to;
  uint64_t pictures = 0;
  for (size_t i = from + 1; i <= to; ++i) pictures += PicturesBefore(i);
  if (pictures == 0 || m_index[to].time < uint64_t{m_index[from].time} + kTimingSeconds) return PictureSpacing(last);
  return {static_cast<double>(m_index[to].time - m_index[from].time) * 1000, static_cast<double>(pictures)};
}

CRecordFile::Spacing CRecordFile::PictureSpacing(size_t next) const {
  const Spacing shared = SharedSpacing(next);
  // Entries of consecutive seconds (or of one): the pictures share the time
  // between them, whatever rate the info record states.
  if (m_index[next].time <= uint64_t{m_index[next - 1].time} + 1) return shared;
  // Seconds apart: key pictures further apart than a second, or a pause in
  // the recording. Where the pictures fill the time at the info record's
  // rate, or at the spacing of the stretch around them, they share it;
  // where they leave more than a picture's time over, the recording paused:
  // they keep that spacing, and the time over is held (after the last one,
  // or half way through them, below).
  const double pictures = static_cast<double>(PicturesBefore(next));
  auto fills = [&](const Spacing& s) { return s.ms * (pictures + 1) >= shared.ms * s.pictures; };
  const Spacing atRate{1000, PictureRate()};
  if (pictures == 0 || fills(atRate)) return shared;
  // Between a stretch of one pace and one of another, key pictures as many
  // pictures apart in all three (none lost), the time lies between what the
  // pictures take at either: the rate changed among them. They keep the
  // pace before as long as the gap allows, then that behind.
  if (next >= 2 && next + 1 < m_index.size() && m_index[next + 1].time > m_index[next].time &&
      PicturesBefore(next - 1) == PicturesBefore(next) && PicturesBefore(next + 1) == PicturesBefore(next)) {
    const Spacing before = SharedSpacing(next - 1), behind = SharedSpacing(next + 1);
    if (before.ms > 0 && behind.ms > 0) {
      const double paceBefore = before.ms / before.pictures, paceBehind = behind.ms / behind.pictures;
      const double slack = std::min(paceBefore, paceBehind);
      const double atBefore = pictures * paceBefore, atBehind = pictures * paceBehind;
      if (shared.ms > std::min(atBefore, atBehind) + slack && shared.ms < std::max(atBefore, atBehind) - slack) {
        Spacing changed = behind;
        changed.leadMs = paceBefore;
        changed.leadPictures = static_cast<uint64_t>((shared.ms - atBehind) / (paceBefore - paceBehind) + 0.5);
        return changed;
      }
    }
  }
  // The stretch before (read already to time the entries), else the one
  // behind; where the one before does not fill it and the one behind does,
  // the rate changed there (a camera lowering it), no pause.
  const Spacing around = next >= 2                   ? SharedSpacing(next - 1)
                         : next + 1 < m_index.size() ? SharedSpacing(next + 1)
                                                     : atRate;
  if (around.ms <= 0 || fills(around)) return shared;
  if (next >= 2 && next + 1 < m_index.size() && m_index[next + 1].time > m_index[next].time) {
    // (Its pace comes from whole seconds, a few percent apart at most.)
    const Spacing behind = SharedSpacing(next + 1);
    if (behind.ms > 0 && behind.ms * (pictures * 1.05 + 1) >= shared.ms * behind.pictures) return shared;
  }
  // A recording that pauses records no sound either: where the gap holds a
  // run of sound for each of its seconds (a recorder stores a second's sound
  // in one run, behind or ahead of its pictures), it ran on through the gap
  // at a lower rate than stated. (Sound spread between the pictures comes in
  // many runs a second and does not tell.)
  if (SoundRunsBefore(next) == m_index[next].time - m_index[next - 1].time) return shared;
  // Key pictures seconds apart, as many pictures apart as the ones before
  // (none lost): the pause may lie anywhere among the pictures; half way
  // through errs least. The time they leave over is held there.
  Spacing paused = around;
  if (next >= 2 && m_index[next - 1].time > uint64_t{m_index[next - 2].time} + 1 &&
      PicturesBefore(next) == PicturesBefore(next - 1)) {
    paused.holdFrom = static_cast<uint64_t>(pictures) / 2;
    paused.holdMs = std::max<int64_t>(
        0, static_cast<int64_t>(shared.ms - pictures * around.ms / around.pictures));
  }
  return paused;
}

int CRecordFile::EntryAtOrBefore(int64_t diskMs) const {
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

bool CRecordFile::IsKeyEntry(size_t k) const {
  int8_t& key = m_keyEntry[k];
  if (key < 0) {
    FrameHeader h;
    key = ReadFrameHeader(m_index[k].offset, &h) && h.FrameType() == kFrameVideo ? 0 : 1;
  }
  return key != 0;
}

int CRecordFile::KeyEntryAtOrBefore(int64_t diskMs, size_t reach) const {
  if (m_index.empty() || diskMs < 0) return -1;
  const uint32_t second = static_cast<uint32_t>(diskMs / 1000);
  // From the last entry of the time's second (or the last one before it)
  // back to a key picture; an entry that names none is passed over without
  // timing it.
  size_t end = static_cast<size_t>(FindFrameByTime(second));
  if (m_index[end].time <= second) ++end;
  while (end < m_index.size() && m_index[end].time == second) ++end;
  for (size_t k = end; k > 0 && end - k < reach;) {
    --k;
    if (!IsKeyEntry(k) || (m_index[k].time == second && EntryMs(k) > diskMs)) continue;
    return static_cast<int>(EarliestAtSameTime(k));
  }
  return EntryAtOrBefore(diskMs);
}

size_t CRecordFile::EarliestAtSameTime(size_t k) const {
  // Entries of one second that cannot be placed inside it all take its
  // start: the pictures from the first of them on are timed there.
  for (size_t j = k; j > 0 && m_index[j - 1].time == m_index[k].time && EntryMs(j - 1) == EntryMs(k);) {
    --j;
    if (IsKeyEntry(j)) k = j;
  }
  return k;
}

int CRecordFile::KeyEntryAfter(int64_t diskMs, size_t reach) const {
  const int at = EntryAtOrBefore(diskMs);
  const size_t first = at < 0 ? 0 : static_cast<size_t>(at) + 1;
  for (size_t k = first; k < m_index.size() && k - first < reach; ++k)
    if (IsKeyEntry(k)) return static_cast<int>(k);
  return -1;
}

template <class Visit>
void CRecordFile::WalkTimedPictures(int k, uint64_t limit, Visit&& visit) const {
  PictureTimer timer;
  timer.Start(*this, k);
  FrameHeader h;
  for (uint64_t at = k < 0 ? m_head.FirstFrameOffset() : m_index[static_cast<size_t>(k)].offset;
       at != 0 && at < limit && at < m_endOfFrames;) {
    if (!ReadFrameHeader(at, &h)) {
      at = FrameAfterDamage(at);
      continue;
    }
    const int64_t t = timer.Time(at, h.IsVideo());
    if (h.IsVideo() && !visit(at, t)) return;
    at += kFrameHeaderSize + h.PayloadLength();
  }
}

uint64_t CRecordFile::PictureAtOrAfter(int64_t diskMs) const {
  uint64_t found = m_endOfFrames;
  WalkTimedPictures(EntryAtOrBefore(diskMs), m_endOfFrames, [&](uint64_t at, int64_t t) {
    if (t < diskMs) return true;
    found = at;
    return false;
  });
  return found;
}

int64_t CRecordFile::LastPictureBefore(uint64_t offset) const {
  // From the last entry in front of it, timed as play times the frames.
  int k = -1;
  while (static_cast<size_t>(k + 1) < m_index.size() && m_index[static_cast<size_t>(k + 1)].offset < offset) ++k;
  int64_t last = -1;
  WalkTimedPictures(k, offset, [&](uint64_t, int64_t t) {
    last = t;
    return true;
  });
  return last;
}

void PictureTimer::Start(const CRecordFile& file, int k) {
  m_file = &file;
  m_segment = k;
  m_nextEntry = k < 0 ? 0 : static_cast<size_t>(k);
  m_pictures = 0;
  m_baseMs = file.PictureMs(k, 0);
  m_lastMs = INT64_MIN;
  m_soundEndUs = INT64_MIN;
}

void PictureTimer::SoundRunsOnFrom(int64_t endUs) {
  m_soundEndUs = endUs;
  m_runSegment = INT_MIN;  // not the same run: its second decides
}

void PictureTimer::MeetEntries(uint64_t offset) {
  const auto& index = m_file->Index();
  for (; m_nextEntry < index.size() && index[m_nextEntry].offset <= offset; ++m_nextEntry) {
    if (index[m_nextEntry].offset != offset) continue;
    m_segment = static_cast<int>(m_nextEntry);
    m_pictures = 0;
    m_baseMs = m_file->EntryMs(m_nextEntry);
  }
}

int64_t PictureTimer::SoundTime(uint64_t offset, int64_t lengthUs) {
  const int segment = m_segment;
  MeetEntries(offset);
  const bool leads = m_file->SoundLeadsPictures();
  // Sound frames stored one behind the other, no picture between them, run
  // on by their samples, however many seconds they fill (sound recorded
  // while the pictures were lost). A run's first frame starts its second:
  // that of the picture in front of it (where the sound leads its pictures,
  // of the picture behind it: the second after), so each second's sound is
  // timed from the pictures it was recorded with, not from an index entry
  // that may lie seconds before.
  const bool sameRun = m_soundEndUs != INT64_MIN && m_runSegment == m_segment && m_runPictures == m_pictures;
  int64_t startUs = m_soundEndUs;
  if (!sameRun) {
    auto secondOf = [](int64_t ms) { return ms - ((ms % 1000) + 1000) % 1000; };
    int64_t secondMs;
    if (m_segment != segment && m_segment >= 0 && m_file->Index()[static_cast<size_t>(m_segment)].offset == offset)
      secondMs = secondOf(m_baseMs);  // an entry names the sound frame itself
    else if (m_pictures > 0)
      secondMs = secondOf(m_file->PictureMs(m_segment, m_pictures - 1)) + (leads ? 1000 : 0);
    else  // in front of the first picture read: its second's, or the one before
      secondMs = secondOf(m_baseMs) - (leads ? 0 : 1000);
    // Runs on from the sound before it, within its second; sound that ran a
    // second past its own (more than a second stored) starts its second again.
    const int64_t secondUs = secondMs * 1000;
    startUs = m_soundEndUs >= secondUs && m_soundEndUs < secondUs + 2000000 ? m_soundEndUs : secondUs;
  }
  m_runSegment = m_segment;
  m_runPictures = m_pictures;
  m_soundEndUs = startUs + std::max<int64_t>(0, lengthUs);
  return startUs / 1000;
}

namespace {

// The start of the frame that ends at `end`, found in `buf`, the file's
// bytes from `from`: the nearest frame header whose payload runs exactly to
// `end`; 0 when none in `buf` does. Frames carry no mark to find them by
// from behind, but a length that lands exactly on the next frame is one
// (an empty frame, a header of zeros, is not told from zeros in a payload).
uint64_t FrameEndingAt(const uint8_t* buf, uint64_t from, uint64_t end, FrameHeader* h) {
  if (end < from + kFrameHeaderSize) return 0;
  for (uint64_t p = end - kFrameHeaderSize;; --p) {
    const uint8_t* q = buf + (p - from);
    if (end - p > kFrameHeaderSize && vyx::ReadLE32(q + 16) == end - p - kFrameHeaderSize &&
        vyx::ReadLE32(q + 20) <= 0xFF) {
      std::memcpy(h->bytes, q, kFrameHeaderSize);
      return p;
    }
    if (p == from) return 0;
  }
}

// How far in front of a picture the sound stored ahead of it is looked for:
// seconds of sound.
constexpr uint64_t kSoundAheadBytes = 64 * 1024;

}  // namespace

int8_t CRecordFile::TailSoundLeads(const uint8_t* buf, uint64_t from, uint64_t end) const {
  // A recorder whose sound follows its pictures ends the block with sound;
  // one whose sound leads ends it with the last second's pictures, its
  // sound right in front of them.
  const double rate = PictureRate();
  uint64_t pictures = 0;
  FrameHeader h;
  uint64_t e = end;
  for (uint64_t p; (p = FrameEndingAt(buf, from, e, &h)) != 0 && p >= m_head.FirstFrameOffset(); e = p) {
    if (h.IsAudio()) {
      if (pictures == 0) return 0;
      return static_cast<double>(pictures) == rate ? 1 : 2;
    }
    if (h.IsVideo() && static_cast<double>(++pictures) > rate) return 2;
  }
  // The bytes ran out inside the last second's pictures: more may tell.
  return from > m_head.FirstFrameOffset() && end - from < kTailFarBytes ? 3 : 2;
}

int8_t CRecordFile::ReadTailSoundLeads(uint64_t bytes) const {
  // A file cut short ends anywhere.
  if (m_cutShort || m_endOfFrames <= m_head.FirstFrameOffset()) return 2;
  const uint64_t from = m_endOfFrames - std::min(m_endOfFrames - m_head.FirstFrameOffset(), bytes);
  std::vector<uint8_t> tail(static_cast<size_t>(m_endOfFrames - from));
  if (!ReadBytes(from, tail.data(), tail.size())) return 2;
  return TailSoundLeads(tail.data(), from, m_endOfFrames);
}

bool CRecordFile::StartSoundLeads() const {
  // Sound in front of the first picture, and none between the pictures of
  // the first second.
  const uint64_t from = m_head.FirstFrameOffset();
  if (m_endOfFrames <= from) return false;
  m_piece.resize(static_cast<size_t>(std::min(m_endOfFrames - from, kTailBytes)));
  if (!ReadBytes(from, m_piece.data(), m_piece.size())) return false;
  const double rate = PictureRate();
  bool soundAhead = false, soundBetween = false, soundSincePicture = false;
  uint64_t pictures = 0;
  FrameHeader h;
  for (uint64_t at = from; at + kFrameHeaderSize <= from + m_piece.size() && pictures <= rate;) {
    std::memcpy(h.bytes, m_piece.data() + (at - from), kFrameHeaderSize);
    if (h.IsVideo()) {
      soundBetween = soundBetween || (soundSincePicture && static_cast<double>(pictures) < rate);
      soundSincePicture = false;
      ++pictures;
    } else if (h.IsAudio()) {
      soundAhead = soundAhead || pictures == 0;
      soundSincePicture = pictures > 0;
    }
    at += kFrameHeaderSize + h.PayloadLength();
  }
  return soundAhead && !soundBetween;
}

bool CRecordFile::SoundLeadsPictures() const {
  if (m_soundLeads >= 0) return m_soundLeads != 0;
  // Inside a block the two layouts store their frames alike (a second's
  // pictures, a second's sound, the next second's pictures): its ends tell
  // them apart. The end, read with the index, where it tells; else the start.
  const int8_t tail = TailLeads();
  m_soundLeads = tail == 0 || tail == 1 ? tail : StartSoundLeads() ? 1 : 0;
  // Such an end with a picture first: the next block, stored as this one,
  // tells which of the two it is.
  FrameHeader first;
  if (tail == 1 && !m_nextBlock.empty() && ReadFrameHeader(m_head.FirstFrameOffset(), &first) && first.IsVideo())
    m_soundLeads = NextBlockSoundLeads(m_nextBlock) ? 1 : 0;
  return m_soundLeads != 0;
}

bool CRecordFile::NextBlockSoundLeads(const std::string& path) {
  CRecordFile next;
  // Unread, the block keeps its own reading.
  if (!next.OpenHead(path)) return true;
  // Its end, as Open reads it, where it tells.
  const int8_t end = next.TailLeads();
  if (end == 0 || end == 1) return end == 1;
  // Else its start: sound in front of its first picture is the block
  // before's last second's (a second of sound ahead looks the same).
  return !next.StartsWithSound();
}

int8_t CRecordFile::TailLeads() const {
  if (m_tailLeads < 0) m_tailLeads = ReadTailSoundLeads(kTailBytes);
  // Large pictures: a second of them, once, for a block with its sound.
  if (m_tailLeads == 3) m_tailLeads = ReadTailSoundLeads(kTailFarBytes);
  return m_tailLeads;
}

bool CRecordFile::StartsWithSound() const {
  const uint64_t from = m_head.FirstFrameOffset();
  if (m_endOfFrames <= from) return false;
  // The frames in front of the first picture, and its header, in one read.
  m_piece.resize(static_cast<size_t>(std::min(m_endOfFrames - from, kStartBytes)));
  if (!ReadBytes(from, m_piece.data(), m_piece.size())) return false;
  uint64_t sound = 0;
  FrameHeader h;
  for (uint64_t at = from; at + kFrameHeaderSize <= from + m_piece.size();) {
    std::memcpy(h.bytes, m_piece.data() + (at - from), kFrameHeaderSize);
    if (h.IsVideo()) return sound > 0;
    if (!h.IsAudio()) return false;
    ++sound;
    at += kFrameHeaderSize + h.PayloadLength();
  }
  return false;  // no picture among the bytes read
}

uint64_t CRecordFile::SoundAheadOf(uint64_t offset, uint64_t walkFrom) const {
  return SoundLeadsPictures() ? SoundRunBefore(offset, walkFrom) : offset;
}

uint64_t CRecordFile::SoundRunBefore(uint64_t offset, uint64_t walkFrom) const {
  if (offset + kFrameHeaderSize > m_endOfFrames) return offset;
  // One read of what lies in front of the picture, and its header; the
  // frames are found from the picture back.
  const uint64_t floor = std::max<uint64_t>(m_head.FirstFrameOffset(), walkFrom);
  if (offset < floor) return offset;
  const uint64_t from = offset - std::min(offset - floor, kSoundAheadBytes);
  std::vector<uint8_t> buf(static_cast<size_t>(offset + kFrameHeaderSize - from));
  FrameHeader h;
  if (!ReadBytes(from, buf.data(), buf.size())) return offset;
  std::memcpy(h.bytes, buf.data() + (offset - from), kFrameHeaderSize);
  if (!h.IsVideo()) return offset;
  uint64_t run = offset;  // the first sound frame of the run reaching the picture
  for (uint64_t p; (p = FrameEndingAt(buf.data(), from, run, &h)) != 0 && p >= floor && h.IsAudio();) run = p;
  return run;
}

int64_t PictureTimer::Time(uint64_t offset, bool video) {
  // The entries met time the pictures behind them.
  MeetEntries(offset);
  const int64_t t = std::max(m_lastMs, m_file->PictureMs(m_segment, m_pictures));
  m_lastMs = t;
  if (video) ++m_pictures;
  return t;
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
  // The first second's sound, where it is stored ahead of its pictures;
  // a copy starting with it also keeps the layout that times it.
  sel->begin = SoundAheadOf(sel->begin);
  if (endMs >= 0) {
    // The sound stored ahead of the picture it ends at is that picture's
    // second's, which the selection leaves out (another block may give it);
    // a copy then ends with pictures, as the block does, which keeps the
    // layout that times it.
    sel->end = std::max(sel->begin, SoundAheadOf(PictureAtOrAfter(endMs)));
    sel->last = sel->first - 1;
    while (static_cast<size_t>(sel->last + 1) < m_index.size() &&
           m_index[static_cast<size_t>(sel->last + 1)].offset < sel->end)
      ++sel->last;
  }
  return sel->end >= sel->begin;
}

void CRecordFile::ReadFramesFrom(uint64_t from, uint64_t to, CopyReader read) {
  m_copyFrom = from;
  m_copyTo = read ? to : from;
  m_copyRead = std::move(read);
}

bool CRecordFile::ReadBytes(uint64_t offset, void* buf, size_t n, int* readError) const {
  if (readError) *readError = 0;
  const uint64_t end = offset + n;
  if (!m_copyRead || end <= m_copyFrom || offset >= m_copyTo) return m_file.ReadExact(offset, buf, n, readError);
  // The part the copy holds from it, the rest from the file.
  auto* out = static_cast<uint8_t*>(buf);
  const uint64_t from = std::max(offset, m_copyFrom), to = std::min(end, m_copyTo);
  if (!m_copyRead(from, out + (from - offset), static_cast<size_t>(to - from))) return false;
  if (offset < from && !m_file.ReadExact(offset, out, static_cast<size_t>(from - offset), readError)) return false;
  return to == end || m_file.ReadExact(to, out + (to - offset), static_cast<size_t>(end - to), readError);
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
  if (!ReadBytes(offset, header->bytes, kFrameHeaderSize, readError)) return false;
  return offset + kFrameHeaderSize + header->PayloadLength() <= endOfFrames;
}

bool CRecordFile::ReadFrame(uint64_t offset, FrameHeader* header, std::vector<uint8_t>* payload, int* readError) const {
  if (!ReadFrameHeader(offset, header, readError)) return false;
  payload->resize(header->PayloadLength());
  return payload->empty() || ReadBytes(offset + kFrameHeaderSize, payload->data(), payload->size(), readError);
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
    if (!ReadBytes(from, buf.data(), n)) return 0;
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
