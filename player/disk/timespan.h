#pragma once
// Recorded spans: for a time range, one span per channel with copies of the
// channel's blocks that touch the range, the part of the range they cover,
// and the recorded and missing stretches the span slider draws.
#include <cstdint>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/disk/blockindex.h"

class CTreeListCtrl;
class CTreeListItem;

// One stretch of a span: `length` seconds, recorded (1) or a gap (0).
struct SpanNode {
  uint32_t length = 0;
  uint32_t recorded = 0;
};

// A stretch of a span's time and the one block that plays it.
struct SpanPiece {
  size_t block = 0;  // index into the span's blocks
  uint32_t from = 0;
  uint32_t to = 0;
  // Where blocks of two disks hand over inside a block, to the millisecond
  // (table time): the piece starts at its block's key picture there, and the
  // piece before it ends there. -1: at `from`, and up to `to`.
  int64_t startMs = -1;
  int64_t endMs = -1;
};

// Where a block can start playing near a moment: its last key picture at or
// before `atMs`, and its first one after (table time, ms; -1 for none).
// PlayPieces asks only for blocks that take over from another.
struct KeyPictures {
  int64_t atOrBefore = -1;
  int64_t after = -1;
};
using KeyPictureFinder = std::function<KeyPictures(const TBlockFileTable& block, int64_t atMs)>;
// The finder that reads the blocks' files (their index and frames).
KeyPictures KeyPicturesOfBlockFile(const TBlockFileTable& block, int64_t atMs);

// A block file and what it recorded, table ms.
struct BlockReach {
  std::string path;
  int64_t fromMs = 0;
  int64_t untilMs = 0;
};
// The block that stands in for [fromMs, untilMs) where the block meant to
// give it gives out (its disk gone, its file cut short, its reads failing),
// in play and in clips alike: of `blocks` reaching into it whose file
// `passOver` does not name, the one that reaches it first; of two reaching it
// at once the one whose file is `playingOn` (it plays on into it without a
// key picture), else the one that recorded longer. -1 when none reaches it.
int StandInFor(const std::vector<BlockReach>& blocks, int64_t fromMs, int64_t untilMs,
               const std::vector<std::string>& passOver, const std::string& playingOn = std::string());
// Of `blocks`, the one that follows the block at `path` on its channel: the
// nearest that starts within a second of where it ends; -1 when none does.
// It tells the block's sound layout where the block's own ends cannot
// (CRecordFile::SetNextBlock), in play by time and clips alike.
int NextBlockOf(const std::vector<BlockReach>& blocks, const std::string& path);

class CTimeSpanRec {
 public:
  CTimeSpanRec() = default;
  CTimeSpanRec(const CTimeSpanRec&) = delete;
  CTimeSpanRec& operator=(const CTimeSpanRec&) = delete;

  int32_t GetKey() const { return m_key; }
  void SetKey(int32_t key) { m_key = key; }
  int32_t GetChannel() const { return m_channel; }
  void SetChannel(int32_t channel) { m_channel = channel; }

  // Appends a private copy of the block.
  void AddBlock(const TBlockFileTable* block);

  // Sets the requested range and the effective range the blocks cover. The
  // span's copy of the block that ends last loses its last two seconds (at
  // most its own length) and ends the span; the table's block is not touched.
  void SetRange(uint32_t start, uint32_t end);
  void GetSpan(uint32_t& start, uint32_t& end) const {
    start = m_effStart;
    end = m_effEnd;
  }
  uint32_t RequestedStart() const { return m_reqStart; }
  uint32_t RequestedEnd() const { return m_reqEnd; }

  // Blocks in ascending start order, owned by the span.
  const std::vector<std::unique_ptr<TBlockFileTable>>& Blocks() const { return m_blocks; }

  // Which block plays each moment of [start, end], in time order. Blocks of
  // one channel overlap when two disks hold the same channel (two recorders,
  // or a disk and its copy): the block that starts first plays to its end,
  // and the next one in start order (equal starts: span order) takes over
  // where it ended, so no moment plays twice. A block whose time the blocks
  // before it already cover plays nothing. Blocks are taken by the table's
  // overlap rule; a block of zero length gets an empty stretch where no
  // other block plays. Play and clips both follow this.
  std::vector<SpanPiece> PlayPieces(uint32_t start, uint32_t end) const;
  // The same pieces as play and clips take them: a block that takes over
  // inside its recording can start only at a key picture, so it starts at
  // its last one at or before the moment it takes over, and the piece
  // before it ends there; each moment plays once, in time order. Where that
  // key picture does not come after the start of the piece before, the block
  // starts at its next key picture instead (the moments up to it are
  // missing; none plays twice). Where a block takes over at a key picture,
  // or no block takes over, the pieces stay as PlayPieces gives them.
  std::vector<SpanPiece> PlayPieces(uint32_t start, uint32_t end, const KeyPictureFinder& keys) const;

  // Builds the recorded and gap stretches from the effective start on
  // (replacing any built before) and returns them.
  const std::vector<SpanNode>& BuildSegments();
  const std::vector<SpanNode>& Segments() const { return m_segments; }

  // A copy with blocks and stretches of its own: what plays keeps one, so a
  // new search may free the list the span came from.
  std::unique_ptr<CTimeSpanRec> Clone() const;

  // Builds the stretches and gives one child row per block: start, end,
  // size ("%u"), duration ("%u 秒"), block name and the disk it is on.
  using TreeRow = std::array<std::string, 6>;
  std::vector<TreeRow> BuildTreeRows();
  // Adds those rows under `parent` (columns 2 to 7), each carrying this span
  // as its value. Nothing without a control or a parent row. Defined with
  // the player's windows, where the tree-list control lives.
  void FillTreeList(CTreeListCtrl* ctrl, CTreeListItem* parent);

 private:
  int32_t m_key = 0;
  int32_t m_channel = 0;
  uint32_t m_reqStart = 0;
  uint32_t m_reqEnd = 0;
  uint32_t m_effStart = 0;
  uint32_t m_effEnd = 0;
  std::vector<std::unique_ptr<TBlockFileTable>> m_blocks;
  std::vector<SpanNode> m_segments;
};

// The result of a span query: at most one span per channel, ascending by
// channel. Owns its spans.
class CTimeSpanRecList {
 public:
  CTimeSpanRec* FindOrAdd(int32_t channel);
  void SetRange(uint32_t start, uint32_t end);
  void SortByChannel();

  size_t size() const { return m_spans.size(); }
  bool empty() const { return m_spans.empty(); }
  CTimeSpanRec* at(size_t i) const { return m_spans.at(i).get(); }
  auto begin() const { return m_spans.begin(); }
  auto end() const { return m_spans.end(); }

 private:
  std::vector<std::unique_ptr<CTimeSpanRec>> m_spans;
};
