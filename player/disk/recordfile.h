#pragma once
// Recording files (.rqm): a 38-byte head, a 48-byte block header, a 308-byte
// info record, the frames (48-byte frame header + payload each) and a frame
// index (12-byte head + 20-byte entries). Fields the format does not
// interpret are kept as raw bytes so a writer carries them through unchanged.
//
// CRecordFile reads and checks one file: every offset and count is checked
// against the file's real size before it is used. A file cut short (a power
// cut leaves the head claiming frames that were never written, and no index)
// is read up to its last whole frame; when its index is missing, one is built
// by walking the frames. A damaged frame header ends neither: reading goes on
// at the next frame the index names, or that a search finds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/disk/diskio.h"

namespace vyxdisk {

constexpr size_t kHeadSize = 38;
constexpr size_t kBlockHeaderSize = 48;
constexpr size_t kInfoSize = 308;
constexpr size_t kFrameHeaderSize = 48;
constexpr size_t kIndexHeadSize = 12;
constexpr size_t kIndexEntrySize = 20;
constexpr uint32_t kCodecMarkH265 = 5;

// Frame types of the frame header.
constexpr int32_t kFrameVideoKey = 0;
constexpr int32_t kFrameVideo = 1;
constexpr int32_t kFrameAudio = 2;

struct RecordFileHead {
  uint8_t bytes[kHeadSize] = {};

  uint32_t CodecMark() const { return Get(6); }
  uint32_t LengthMs() const { return Get(10); }
  uint32_t InfoOffset() const { return Get(14); }
  uint32_t FirstFrameOffset() const { return Get(18); }
  uint32_t EndOfFrames() const { return Get(22); }
  uint32_t IndexOffset() const { return Get(26); }
  uint32_t IndexLength() const { return Get(30); }
  void SetLengthMs(uint32_t v) { Set(10, v); }
  void SetEndOfFrames(uint32_t v) { Set(22, v); }
  void SetIndexOffset(uint32_t v) { Set(26, v); }
  void SetIndexLength(uint32_t v) { Set(30, v); }

 private:
  uint32_t Get(size_t at) const;
  void Set(size_t at, uint32_t v);
};

struct RecordBlockHeader {
  uint8_t bytes[kBlockHeaderSize] = {};
};

struct RecordInfo {
  uint8_t bytes[kInfoSize] = {};

  uint64_t StartTime() const;            // disk time
  void SetStartTime(uint32_t diskTime);  // high 32 bits 0
  uint32_t FrameRate() const;
  uint32_t Width() const;
  uint32_t Height() const;
};

struct FrameHeader {
  uint8_t bytes[kFrameHeaderSize] = {};

  uint32_t PayloadLength() const;
  int32_t FrameType() const;
  bool IsVideo() const { return FrameType() == kFrameVideoKey || FrameType() == kFrameVideo; }
  bool IsAudio() const { return FrameType() == kFrameAudio; }
};

struct IndexEntry {
  uint32_t words[3] = {};  // not interpreted
  uint32_t offset = 0;     // file offset of the frame header
  uint32_t time = 0;       // disk time, seconds

  static IndexEntry Parse(const uint8_t* p);
  void Serialize(uint8_t* p) const;
};

// Number of the first entry whose time is at or after `time`; the last entry
// when none is; -1 when the index is empty.
int FindFrameByTime(uint32_t time, const std::vector<IndexEntry>& index);

// Milliseconds `pictures` pictures take at `fps`.
inline int64_t PicturesMs(uint64_t pictures, double fps) {
  return static_cast<int64_t>(static_cast<double>(pictures) * 1000.0 / fps);
}

// The frames of a time range in one file: the bytes [begin, end) and the
// index entries first..last (inclusive) that describe them.
struct FrameSelection {
  int first = -1;
  int last = -1;
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t Bytes() const { return end - begin; }
};

class CRecordFile {
 public:
  // Opens and checks the file: head, block header, info record and, when
  // `readIndex`, the frame index. False with Error() set when anything is
  // inconsistent; nothing partial is kept. An index that cannot be used (it
  // lies past the end of the file, cannot be read, or its entries are out of
  // order or point outside the frames) and the frames of a file cut short
  // are not a failure: the index is then built by walking the frames
  // (IndexWalked(), IndexNote() says why). Only a file without any picture
  // to time fails then.
  bool Open(const std::string& path, bool readIndex = true);
  // Replaces the index by one built from the frames: an entry at every key
  // frame (at the first picture when there is none), timed from the info
  // record's start time and frame rate. False when no picture is found.
  bool WalkIndex();
  void Close();
  bool IsOpen() const { return m_file.IsOpen(); }
  const std::string& Error() const { return m_error; }
  // The errno when Open failed because the file could not be opened or
  // read; 0 when it failed on what the file holds.
  int ErrorCode() const { return m_errorCode; }
  const std::string& Path() const { return m_path; }

  const RecordFileHead& Head() const { return m_head; }
  const RecordBlockHeader& BlockHeader() const { return m_blockHeader; }
  const RecordInfo& Info() const { return m_info; }
  const std::vector<IndexEntry>& Index() const { return m_index; }
  uint64_t FileSize() const { return m_file.Size(); }
  // Just behind the last frame that can be read: the head's end of frames,
  // or for a file cut short the end of its last whole frame.
  uint64_t EndOfFrames() const { return m_endOfFrames; }
  // The head claims more frames than the file holds.
  bool CutShort() const { return m_cutShort; }
  // The index was built by walking the frames, and why.
  bool IndexWalked() const { return !m_indexNote.empty(); }
  const std::string& IndexNote() const { return m_indexNote; }
  // Disk time of the last picture (walked index only; 0 otherwise).
  uint32_t LastPictureTime() const { return m_lastPictureTime; }
  bool IsH265() const { return m_head.CodecMark() == kCodecMarkH265; }

  int FindFrameByTime(uint32_t diskTime) const { return vyxdisk::FindFrameByTime(diskTime, m_index); }

  // Pictures a second: the info record's rate, 25 where it gives none that can be.
  double PictureRate() const;
  // The time of entry k's picture in disk milliseconds. The index times a
  // picture only to the second it falls in; where key pictures fall off the
  // whole second (1.5 s apart, or 625 ms), the entries of the few seconds
  // before it (near the block's start, of its first seconds), with the
  // pictures between them counted at the picture rate, place it inside that
  // second. Where they cannot all be right (the info record's rate is wrong,
  // the recording paused) the entry's second is its time. Entries seconds
  // apart cannot show a wrong rate so: there the index of their own
  // stretch does (FitStretch), and an entry that closes a stretch at the
  // stated rate is placed no earlier than the stretch behind it, at its own
  // rate, allows. Only frames near the entry are read, so a seek costs the
  // same anywhere in a block of any length; players, seeks and clips all
  // time pictures by this rule (see PictureTimer).
  int64_t EntryMs(size_t k) const;
  // The time of the n-th picture behind entry k's (k = -1: behind the first
  // frame's; n = 0 is that picture itself), disk ms. The pictures up to the
  // next entry share the time between the two entries (PictureSpacing), so
  // the pictures of one entry never run past the next.
  int64_t PictureMs(int k, uint64_t n) const;
  // From one picture to the next: `ms` over `pictures` (kept apart so that
  // n pictures come to n * ms / pictures without rounding on the way).
  struct Spacing {
    double ms;
    double pictures;
    // A pause inside the stretch: the pictures from the `holdFrom`-th on
    // come `holdMs` later.
    uint64_t holdFrom = UINT64_MAX;
    int64_t holdMs = 0;
    // The rate changed among them: the first `leadPictures` come
    // `leadMs` apart, the others at the spacing above.
    uint64_t leadPictures = 0;
    double leadMs = 0;
  };
  // The spacing of the pictures between entries next - 1 and next. Entries
  // of consecutive seconds share their second out evenly; across a longer
  // gap that the pictures do not fill (a pause) they keep the spacing of the
  // stretch around them. Where an entry names every second of pictures the
  // pause follows them (the last one holds until the next entry); where
  // entries lie seconds apart the index cannot tell where in the gap it
  // fell, and it is placed half way through the pictures. Where the gap
  // lies between what the pictures take at the pace before and at the pace
  // behind, the rate changed among them: they keep the one, then the other.
  Spacing PictureSpacing(size_t next) const;
  // How many entries a look for a key picture passes: a seek looks minutes
  // of an index that names every second back (kKeyWalkEntries), so it reads
  // little however the block is indexed; a block standing in for another
  // looks through its whole index (kWholeIndex), so that it finds a key
  // picture however far apart they lie.
  static constexpr size_t kKeyWalkEntries = 300;
  static constexpr size_t kWholeIndex = SIZE_MAX;
  // The last entry timed at or before `diskMs` (-1: none), and of those the
  // last that names a key picture, one play can start from (an index may
  // name every second where key pictures are further apart); where none of
  // the `reach` entries before it does, the entry itself.
  int EntryAtOrBefore(int64_t diskMs) const;
  int KeyEntryAtOrBefore(int64_t diskMs, size_t reach = kKeyWalkEntries) const;
  // The first entry after `diskMs` that names a key picture, within `reach`
  // entries; -1 when there is none.
  int KeyEntryAfter(int64_t diskMs, size_t reach = kKeyWalkEntries) const;
  // Entry k names a picture play can start from: a key frame, or a frame
  // that is not marked as a picture depending on others.
  bool IsKeyEntry(size_t k) const;
  // Offset of the first picture timed at or after `diskMs` (the frames in
  // front of it all come earlier), or the end of frames when none is.
  uint64_t PictureAtOrAfter(int64_t diskMs) const;
  // Disk ms of the last picture whose frame starts before `offset`; -1 when
  // there is none (or none can be read).
  int64_t LastPictureBefore(uint64_t offset) const;
  // The recorder stores each second's sound ahead of its pictures, not
  // behind or between them. Inside a block both store a second's pictures,
  // a second's sound, the next second's pictures; its ends tell them apart:
  // a block whose sound follows its pictures ends with sound, one whose
  // sound leads ends with a second's pictures and that second's sound right
  // in front of them (read with the index head, no read of its own). Where
  // the end cannot tell (sound stopped before it, a file cut short): sound
  // in front of the first picture and none between the first second's.
  // An end that looks led by its sound in a block whose first frame is a
  // picture is stored byte for byte as both a block whose sound leads but
  // whose first second has none and one whose sound follows its pictures,
  // cut between its last second's pictures and their sound (the next block
  // starts with that sound). On its own the block is read as the first;
  // where a next block is named (SetNextBlock), as that block is stored
  // (NextBlockSoundLeads). Read for such an end only, once: the first
  // frame's header and the next block's head, end and maybe start.
  bool SoundLeadsPictures() const;
  // The block that follows this one on its channel (NextBlockOf), recorded
  // by the same recorder, so storing its sound alike: it tells this one's
  // sound layout where its ends cannot (SoundLeadsPictures). After Open,
  // before any sound is timed.
  void SetNextBlock(const std::string& path) { m_nextBlock = path; }
  // Where the file's sound leads its pictures, the first of the sound frames
  // stored right in front of the picture at `offset`: they are that
  // picture's second's, so play, a seek or a copy that starts at the picture
  // takes them along with it. `offset` itself otherwise, and where the frames
  // in front of it cannot be read. One read of the bytes in front of the
  // picture (not before `walkFrom`, a frame's start), the frames found from
  // the picture back.
  uint64_t SoundAheadOf(uint64_t offset, uint64_t walkFrom = 0) const;
  // The first of the sound frames stored right in front of the picture at
  // `offset`, whatever second they are (`offset` where none are, or they
  // cannot be read); read as SoundAheadOf reads them.
  uint64_t SoundRunBefore(uint64_t offset, uint64_t walkFrom = 0) const;

  // The frames of the disk-time range [from, to]: from the first entry at or
  // after `from` up to, not including, the first entry at or after `to`;
  // when `to` lies beyond the last entry, up to the end of frames. False when
  // the index is empty or the range selects entries backwards.
  bool SelectFrames(uint32_t from, uint32_t to, FrameSelection* sel) const;
  // SelectFrames for a copy of the frames: an entry whose offset, though in
  // order, does not start a frame (the copy would begin or end inside one)
  // has the file timed by walking its frames, and the range selected again.
  bool SelectWholeFrames(uint32_t from, uint32_t to, FrameSelection* sel);
  // SelectWholeFrames refined to the picture, as a clip copies and play
  // shows: from the last key picture at or before `startMs` (the decoder
  // starts there; where a span of two disks hands over, the key picture it
  // hands over at), and up to, not including, the first picture at or after
  // `endMs` (disk ms; -1: not refined). Where the sound leads the pictures,
  // the selection starts at the sound ahead of its first picture
  // (SoundAheadOf), and ends in front of the sound ahead of the picture it
  // ends at (that second's, not selected). Entries are kept only for the
  // frames selected.
  bool SelectHandOver(uint32_t from, uint32_t to, int64_t startMs, int64_t endMs, FrameSelection* sel);
  // A frame that can be read, followed by another or by the end of frames,
  // starts at `offset`; or `offset` is the end of frames.
  bool FrameStartsAt(uint64_t offset) const;

  // Reads the frame header at `offset`; false when it, or its payload, lies
  // outside the frames (so a frame cut off by the end of the file is none).
  // *readError (may be null) tells a file that could not be read (its errno)
  // from a frame that is not there (0).
  bool ReadFrameHeader(uint64_t offset, FrameHeader* header, int* readError = nullptr) const;
  // Reads header and payload (resized to the payload length).
  bool ReadFrame(uint64_t offset, FrameHeader* header, std::vector<uint8_t>* payload, int* readError = nullptr) const;
  // Offset of the frame behind the one at `offset`, or 0 when there is none.
  uint64_t NextFrame(uint64_t offset) const;
  // Where reading goes on past a frame at `offset` that cannot be read: the
  // first index entry behind it that starts a frame, or with a walked index
  // the next frame found (FindFrameFrom); 0 when there is none.
  uint64_t FrameAfterDamage(uint64_t offset) const;
  // The first offset at or after `offset` where a picture or sound frame
  // with a payload starts that is followed by another frame or by the end of
  // frames; 0 when there is none. Reads ahead in pieces, for going on behind
  // damage where no index tells.
  uint64_t FindFrameFrom(uint64_t offset) const;

  bool ReadAt(uint64_t offset, void* buf, size_t n) const { return ReadBytes(offset, buf, n); }
  // The frames [from, to) were copied somewhere that still reads (a clip
  // being written) and the file may no longer read (its disk gone): reads
  // of them come from `read`, given the file's offsets, until this is
  // called again (an empty `read` ends it).
  using CopyReader = std::function<bool(uint64_t offset, void* buf, size_t n)>;
  void ReadFramesFrom(uint64_t from, uint64_t to, CopyReader read);
  int Fd() const { return m_file.Fd(); }
  const ReadOnlyFile& File() const { return m_file; }

 private:
  bool Fail(const std::string& why);
  // The stored index is unusable for `why`: the frames are walked instead.
  bool WalkInstead(const std::string& why);
  // Lowers the end of frames to the end of the last whole frame.
  void TrimToWholeFrames();
  // Pictures from the frame at `from` up to, not including, `to`; and in
  // *soundRuns (may be null) the runs of sound frames among them (sound
  // frames with no picture between them are one run).
  uint64_t CountPictures(uint64_t from, uint64_t to, uint64_t* soundRuns = nullptr) const;
  // Pictures from entry k - 1's frame up to entry k's (k = 0: from the first
  // frame), each span counted once.
  uint64_t PicturesBefore(size_t k) const;
  // The runs of sound among the same frames (counted with them).
  uint64_t SoundRunsBefore(size_t k) const;
  // The time between entries next - 1 and next shared out evenly among the
  // pictures between them.
  Spacing SharedSpacing(size_t next) const;
  // The entries of the few seconds before entry k that place it: from
  // *first to k, and of those from *unbroken on the index names consecutive
  // seconds up to k.
  void TimingEntries(size_t k, size_t* first, size_t* unbroken) const;
  // The pace of the stretch of the index around an entry, key pictures
  // seconds apart: `rate` pictures a second; `stated`: the info record's
  // (the stretch runs at it for long, or the entries allow it);
  // `closesStated`: the entry is the last of a stretch at the stated rate.
  struct Stretch {
    double rate;
    bool stated;
    bool closesStated;
    uint64_t perEntry;  // pictures from one entry to the next
  };
  // The stretch that places entry k from entries first..last (their
  // pictures counted): the info record's rate, unless the entries lie
  // seconds apart, as many pictures apart each, and the index around k
  // (FitStretch) rules it out.
  Stretch TimingStretch(size_t k, size_t first, size_t last) const;
  // From the index alone, a few seconds each side of entry k, each entry
  // `perEntry` pictures from the next: the entries the stated rate fits
  // without a pause, where they run for long, keep it; else the pace every
  // entry of k's stretch allows (the stated rate where it is among them).
  // A rate change or a pause a stretch away never times k. An index too
  // short to run long (a clip's) that the stated rate fits on both sides of
  // one break, whose seconds lack their runs of sound, paused there: the
  // stated rate holds, as in the block it was cut from.
  Stretch FitStretch(size_t k, uint64_t perEntry) const;
  // The index skips seconds at entry k where it named every second before:
  // the recording paused.
  bool PausesAt(size_t k) const;
  // The spacing of the pictures behind the last entry: that of the whole
  // seconds before it, however the entries inside them were placed.
  Spacing SpacingBeforeLast() const;
  // Reads the frames from entry k's (-1: the first frame) up to `limit`,
  // timed as play times them, and calls visit(offset, diskMs) for each
  // picture until it returns false.
  template <class Visit>
  void WalkTimedPictures(int k, uint64_t limit, Visit&& visit) const;
  // What the frames' last bytes [from, end) in `buf` say of
  // SoundLeadsPictures: 1 leads, 0 not, 2 cannot tell, 3 more bytes may.
  int8_t TailSoundLeads(const uint8_t* buf, uint64_t from, uint64_t end) const;
  // The same, reading the last `bytes` of the frames.
  int8_t ReadTailSoundLeads(uint64_t bytes) const;
  // TailSoundLeads of the frames' end, read once (with the index head, or
  // on its own where Open did not read it).
  int8_t TailLeads() const;
  // What the block's first second says of SoundLeadsPictures.
  bool StartSoundLeads() const;
  // Opens the file's head, block header and info record; a file cut short
  // is not trimmed to its whole frames (Open does).
  bool OpenHead(const std::string& path);
  // How the next block, at `path`, stores its sound, for a block before it
  // whose ends cannot tell: as its own end tells (sound last: behind; its
  // last second's pictures last with their sound in front: leads), read as
  // Open reads it; where that cannot tell, behind when it starts with sound
  // in front of its first picture (StartsWithSound). Leads when it cannot
  // be opened, so the block keeps its own reading.
  static bool NextBlockSoundLeads(const std::string& path);
  // One read of the block's start: sound frames stored in front of its
  // first picture (the sound of the second before it, or of its first
  // second where its sound leads its pictures).
  bool StartsWithSound() const;
  // Of the key entries timed as key entry k, the first.
  size_t EarliestAtSameTime(size_t k) const;
  // Reads the file's bytes, those copied from ReadFramesFrom's copy.
  bool ReadBytes(uint64_t offset, void* buf, size_t n, int* readError = nullptr) const;
  // Forgets the times counted for an index that was replaced.
  void ResetTiming();

  ReadOnlyFile m_file;
  std::string m_path;
  std::string m_error;
  int m_errorCode = 0;
  RecordFileHead m_head;
  RecordBlockHeader m_blockHeader;
  RecordInfo m_info;
  std::vector<IndexEntry> m_index;
  // Per entry, what was worked out so far (-1: not yet): EntryMs,
  // PicturesBefore and IsKeyEntry.
  mutable std::vector<int64_t> m_entryMs;
  mutable std::vector<int64_t> m_picturesBefore;
  mutable std::vector<int64_t> m_soundRunsBefore;  // with m_picturesBefore
  mutable std::vector<int8_t> m_keyEntry;
  mutable std::vector<uint8_t> m_piece;  // CountPictures' read buffer
  mutable int8_t m_soundLeads = -1;      // SoundLeadsPictures (-1: not yet)
  mutable int8_t m_tailLeads = -1;       // TailSoundLeads (-1: not read yet)
  std::string m_nextBlock;               // SetNextBlock
  uint64_t m_endOfFrames = 0;
  bool m_cutShort = false;
  std::string m_indexNote;
  uint32_t m_lastPictureTime = 0;
  uint64_t m_copyFrom = 0, m_copyTo = 0;
  CopyReader m_copyRead;
};

// Times the frames of a file read one after the other, by EntryMs and
// PictureMs: play, seeks and clips time every picture alike. A time is never
// earlier than the one before it.
class PictureTimer {
 public:
  // Reading goes on at entry k's frame (-1: at the first frame).
  void Start(const CRecordFile& file, int k);
  // The disk time of the frame at `offset`, the next one read; `video`: it
  // is a picture.
  int64_t Time(uint64_t offset, bool video);
  // The disk time of the sound frame at `offset`, the next one read, which
  // lasts `lengthUs` (SoundFrameUs): a second's sound starts with its second
  // and runs on by its samples, so the frames a recorder stores behind a
  // second's pictures (or between them) play through that second, not at
  // the next picture. The second is that of the picture read last (where
  // the file's sound leads its pictures, the one after); frames with no
  // picture between them run on, whatever seconds they fill.
  int64_t SoundTime(uint64_t offset, int64_t lengthUs);
  // Time of the last entry met (of the first frame before any).
  int64_t BaseMs() const { return m_baseMs; }
  // Where the sound timed last ends, disk µs (INT64_MIN: none timed yet).
  int64_t SoundEndUs() const { return m_soundEndUs; }
  // The file plays on from another that gave sound up to `endUs` (disk µs):
  // its first run of sound runs on from there where that lies in the run's
  // second, as a run does behind the sound before it in one file (a
  // recorder that cut the other between a second's pictures and their
  // sound starts this one with that sound). Call after Start.
  void SoundRunsOnFrom(int64_t endUs);

 private:
  // The entries up to `offset` time the frames behind them.
  void MeetEntries(uint64_t offset);

  const CRecordFile* m_file = nullptr;
  size_t m_nextEntry = 0;
  int m_segment = -1;
  uint64_t m_pictures = 0;
  int64_t m_baseMs = 0;
  int64_t m_lastMs = INT64_MIN;
  int64_t m_soundEndUs = INT64_MIN;  // where the sound timed last ends, disk µs
  // The picture read last when that sound was timed (its segment and count):
  // a frame timed with the same one goes on in the same run.
  int m_runSegment = -1;
  uint64_t m_runPictures = 0;
};

}  // namespace vyxdisk
