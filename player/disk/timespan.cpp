/*
 * Builds recorded spans per channel from private copies of block-table entries. SetRange trims the
 * latest-ending copy and fixes the effective range. BuildSegments clamps its stretches to that
 * range, so it has to run after SetRange. PlayPieces picks the one block that plays each moment,
 * and its finder overload moves hand-overs onto key pictures. StandInFor and NextBlockOf pick from
 * file reaches in table milliseconds, and CTimeSpanRecList creates one span per channel on demand.
 */
#include "player/disk/timespan.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "player/disk/blockindex.h"
#include "player/disk/recordfile.h"

namespace {

// a - b, or 0 when b is not below a.
uint32_t Minus(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

void CTimeSpanRec::AddBlock(const TBlockFileTable* block) {
  // A null block is ignored. The copy lets SetRange shorten the span's block without touching the
  // table's entry.
  if (block) m_blocks.push_back(std::make_unique<TBlockFileTable>(*block));
}

void CTimeSpanRec::SetRange(uint32_t start, uint32_t end) {
  m_reqStart = m_effStart = start;
  m_reqEnd = m_effEnd = end;
  if (m_blocks.empty()) return;
  // The span ends where its latest-ending block ends (the latest-starting one
  // where the blocks do not overlap); of equal ends, the later in span order.
  // That block's last two seconds are not played: the recorder's last
  // seconds of a block; one shorter than that is cut to nothing, never below
  // its start.
  TBlockFileTable* latest = m_blocks.front().get();
  // Since the test is `>=`, the later block in span order wins a tie of ends.
  for (const auto& b : m_blocks)
    if (b->end >= latest->end) latest = b.get();
  TBlockFileTable& last = *latest;
  // A block of 100..200 ends at 198. A block of 100..101 loses only 1 second, ends at 100 and gets
  // duration 0.
  const uint32_t cut = std::min<uint32_t>(2, Minus(last.end, last.start));
  last.end -= cut;
  last.duration = Minus(last.end, last.start);
  const TBlockFileTable& first = *m_blocks.front();
  // The effective start comes from the front block in span order, not from the earliest start.
  // With start 50 and the front block at 60, the span starts at 60.
  if (first.start > start) m_effStart = first.start;
  if (last.end < end) m_effEnd = last.end;
}

std::vector<SpanPiece> CTimeSpanRec::PlayPieces(uint32_t start, uint32_t end) const {
  // The pieces are sorted as indices rather than blocks, so that SpanPiece::block still indexes
  // m_blocks. The stable sort keeps span order for equal starts.
  std::vector<size_t> order(m_blocks.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return m_blocks[a]->start < m_blocks[b]->start; });
  std::vector<SpanPiece> pieces;
  uint32_t reach = start;  // what the pieces so far play up to
  for (const size_t i : order) {
    const TBlockFileTable& b = *m_blocks[i];
    if (b.end < b.start || b.end <= start || b.start >= end) continue;
    const uint32_t from = std::max(b.start, reach);
    const uint32_t to = std::min(b.end, end);
    // Take A 10..30, then B 20..40 and C 15..25, all in 0..100. A gives 10..30. C gets from=30 and
    // to=25, so it is skipped. B gives 30..40. A zero-length block at 50 gives an empty 50..50
    // piece.
    if (from > to || (from == to && b.start != b.end)) continue;  // covered by the blocks before it
    pieces.push_back({i, from, to});
    reach = std::max(reach, to);
  }
  return pieces;
}

std::vector<SpanPiece> CTimeSpanRec::PlayPieces(uint32_t start, uint32_t end, const KeyPictureFinder& keys) const {
  std::vector<SpanPiece> pieces = PlayPieces(start, end);
  for (size_t i = 1; i < pieces.size(); ++i) {
    SpanPiece& piece = pieces[i];
    SpanPiece& before = pieces[i - 1];
    const TBlockFileTable& block = *m_blocks[piece.block];
    // Only a block that takes over inside its recording, where the piece
    // before it ends.
    if (block.start >= piece.from || before.to != piece.from || piece.from >= piece.to) continue;
    const int64_t at = int64_t{piece.from} * 1000;
    const KeyPictures key = keys(block, at);
    if (key.atOrBefore == at) continue;
    // This uses the piece before's own moved start, if an earlier step set one.
    const int64_t beforeStart = before.startMs >= 0 ? before.startMs : int64_t{before.from} * 1000;
    // Take before 10..30 and B taking over at 30000 ms. A key at 28500 > 10000 makes before end
    // and B start at 28500, with before.to = piece.from = 28.
    if (key.atOrBefore > beforeStart) {
      piece.startMs = before.endMs = key.atOrBefore;
      piece.from = before.to = static_cast<uint32_t>(key.atOrBefore / 1000);
    } else if (key.after > at && key.after < int64_t{piece.to} * 1000) {
      before.endMs = at;
      piece.startMs = key.after;
      piece.from = static_cast<uint32_t>(key.after / 1000);
    }
  }
  return pieces;
}

KeyPictures KeyPicturesOfBlockFile(const TBlockFileTable& block, int64_t atMs) {
  KeyPictures keys;
  vyxdisk::CRecordFile file;
  // A file that does not open, or has no index, leaves both results at -1.
  if (!file.Open(block.path) || file.Index().empty()) return keys;
  // The file's entries are in table time shifted by kDiskTimeShift seconds. The moment is shifted
  // in, and each result is shifted back out.
  const int64_t shiftMs = int64_t{vyxdisk::kDiskTimeShift} * 1000;
  const int before = file.KeyEntryAtOrBefore(atMs + shiftMs);
  if (before >= 0) keys.atOrBefore = file.EntryMs(static_cast<size_t>(before)) - shiftMs;
  const int after = file.KeyEntryAfter(atMs + shiftMs);
  if (after >= 0) keys.after = file.EntryMs(static_cast<size_t>(after)) - shiftMs;
  return keys;
}

int StandInFor(const std::vector<BlockReach>& blocks, int64_t fromMs, int64_t untilMs,
               const std::vector<std::string>& passOver, const std::string& playingOn) {
  int best = -1;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockReach& b = blocks[i];
    // The reach rule here matches PlayPieces: a reversed reach, or one outside [fromMs, untilMs),
    // never qualifies.
    if (b.untilMs < b.fromMs || b.untilMs <= fromMs || b.fromMs >= untilMs) continue;
    if (std::find(passOver.begin(), passOver.end(), b.path) != passOver.end()) continue;
    const int64_t from = std::max(b.fromMs, fromMs);
    if (best < 0) {
      best = static_cast<int>(i);
      continue;
    }
    const BlockReach& o = blocks[static_cast<size_t>(best)];
    const int64_t bestFrom = std::max(o.fromMs, fromMs);
    // On equal reach, the current best keeps its place only if it is the block playingOn.
    // Otherwise `playingOn`, or else the longer-recording block, replaces it.
    if (from < bestFrom ||
        (from == bestFrom && o.path != playingOn && (b.path == playingOn || b.untilMs > o.untilMs)))
      best = static_cast<int>(i);
  }
  return best;
}

int NextBlockOf(const std::vector<BlockReach>& blocks, const std::string& path) {
  const auto self = std::find_if(blocks.begin(), blocks.end(), [&](const BlockReach& b) { return b.path == path; });
  if (self == blocks.end()) return -1;
  // The table times a block's ends to the second.
  constexpr int64_t kWithinMs = 1000;
  int next = -1;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // If the block ends at 60000 ms, a block starting at 60800 is 800 apart and qualifies. Of
    // those that qualify, the one with the smallest gap wins, and the first found wins a tie.
    const int64_t apart = std::abs(blocks[i].fromMs - self->untilMs);
    if (blocks[i].path != path && apart <= kWithinMs &&
        (next < 0 || apart < std::abs(blocks[static_cast<size_t>(next)].fromMs - self->untilMs)))
      next = static_cast<int>(i);
  }
  return next;
}

const std::vector<SpanNode>& CTimeSpanRec::BuildSegments() {
  m_segments.clear();
  const size_t n = m_blocks.size();
  if (n == 0) return m_segments;
  // Every stretch is kept inside the effective range.
  auto clamp = [&](uint32_t t) { return std::clamp(t, m_effStart, std::max(m_effStart, m_effEnd)); };
  // Recorded up to `reach`: a block that overlaps those before it (another
  // disk with the same channel) adds only the time they do not cover.
  uint32_t reach = clamp(m_blocks[0]->end);
  // The first stretch is always recorded, even at length 0.
  m_segments.push_back({Minus(reach, m_effStart), 1});
  for (size_t i = 1; i < n; ++i) {
    const TBlockFileTable& b = *m_blocks[i];
    const uint32_t gap = Minus(clamp(b.start), reach);
    // The last block is stretched to the effective end.
    const uint32_t to = clamp(i == n - 1 ? m_effEnd : b.end);
    const uint32_t length = Minus(to, std::max(clamp(b.start), reach));
    if (gap != 0) {
      m_segments.push_back({gap, 0});
      m_segments.push_back({length, 1});
    } else if (m_segments.back().recorded) {
      m_segments.back().length += length;
    } else {
      m_segments.push_back({length, 1});
    }
    reach = std::max(reach, to);
  }
  return m_segments;
}

std::unique_ptr<CTimeSpanRec> CTimeSpanRec::Clone() const {
  auto copy = std::make_unique<CTimeSpanRec>();
  copy->m_key = m_key;
  copy->m_channel = m_channel;
  copy->m_reqStart = m_reqStart;
  copy->m_reqEnd = m_reqEnd;
  copy->m_effStart = m_effStart;
  copy->m_effEnd = m_effEnd;
  copy->m_blocks.reserve(m_blocks.size());
  // AddBlock copies each block again, so the clone owns its own blocks.
  for (const auto& b : m_blocks) copy->AddBlock(b.get());
  copy->m_segments = m_segments;
  return copy;
}

std::vector<CTimeSpanRec::TreeRow> CTimeSpanRec::BuildTreeRows() {
  BuildSegments();
  std::vector<TreeRow> rows;
  rows.reserve(m_blocks.size());
  for (const auto& b : m_blocks) {
    rows.push_back({vyxdisk::FormatLocalTime(b->start), vyxdisk::FormatLocalTime(b->end), std::to_string(b->size),
                    std::to_string(b->duration) + " 秒", b->name, b->root});
  }
  return rows;
}

CTimeSpanRec* CTimeSpanRecList::FindOrAdd(int32_t channel) {
  for (auto& s : m_spans) {
    if (s->GetChannel() == channel) return s.get();
  }
  auto span = std::make_unique<CTimeSpanRec>();
  // The key is set to the channel number.
  span->SetKey(channel);
  span->SetChannel(channel);
  m_spans.push_back(std::move(span));
  return m_spans.back().get();
}

void CTimeSpanRecList::SetRange(uint32_t start, uint32_t end) {
  for (auto& s : m_spans) s->SetRange(start, end);
}

void CTimeSpanRecList::SortByChannel() {
  std::stable_sort(m_spans.begin(), m_spans.end(),
                   [](const auto& a, const auto& b) { return a->GetChannel() < b->GetChannel(); });
}
