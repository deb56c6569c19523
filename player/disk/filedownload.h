#pragma once
// Clip tasks: cut a time range out of recorder block files into a new
// recording file. CSynRecordDownload cuts every block of one or more
// channels' spans (one file per channel, split into parts when large);
// CSingleRecordDownload cuts one block file.
//
// An output is written under a temporary name and takes its final name only
// when it is complete; it never replaces a file. A span clip keeps what can
// be read: a block that cannot be read is skipped (counted and traced) and the
// clip goes on; a finished file is never removed because another block or
// channel failed, nor because the task was cancelled (the program closing):
// only the file being written goes. A channel whose file could not be written
// does not stop the others; the failure names the clip file, the cause and
// every channel left without its clip.
// Progress fields are read by the user-interface thread while the queue's
// worker runs the task.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/disk/recordfile.h"
#include "player/disk/timespan.h"

namespace vyxdisk {

// An output file being written: created exclusively under a temporary name in
// its folder, every write checked, renamed into place by Commit.
class CClipFile {
 public:
  CClipFile() = default;
  ~CClipFile();
  CClipFile(const CClipFile&) = delete;
  CClipFile& operator=(const CClipFile&) = delete;

  // Creates the temporary file beside `finalPath`. False with errno kept when
  // the folder does not take it.
  bool Create(const std::string& finalPath);
  // A check every write asks first (tests): an errno makes the write fail
  // with it, as a full disk would; 0 lets it through.
  using WriteFault = std::function<int(const std::string& finalPath, uint64_t pos, size_t n)>;
  void SetWriteFault(WriteFault fault) { m_fault = std::move(fault); }
  bool IsOpen() const { return m_fd >= 0; }
  uint64_t Position() const { return m_pos; }
  void Seek(uint64_t pos) { m_pos = pos; }
  bool Write(const void* data, size_t n);
  // Zero bytes from the position up to `target`; nothing when already there.
  bool PadTo(uint64_t target);
  // Copies `n` bytes of `src` from `srcOffset` in 1 MiB chunks. `chunkDone`
  // sees each chunk's length; `cancel` is checked before every chunk.
  bool CopyFrom(const ReadOnlyFile& src, uint64_t srcOffset, uint64_t n, const std::function<void(uint32_t)>& chunkDone,
                const std::atomic<bool>* cancel);
  // The last failed CopyFrom failed reading its source (not writing).
  bool SourceFailed() const { return m_sourceFailed; }
  // Cuts the file back to `pos` and writes on from there.
  bool Truncate(uint64_t pos);
  // Reads back `n` bytes written at `pos`.
  bool ReadAt(uint64_t pos, void* buf, size_t n) const;
  // Flushes the finished file to the disk and moves it to `finalPath`, or to
  // `finalPath` with "_1", "_2", ... before its extension when that name is
  // taken (by anything: a file, a folder, a link). Never replaces a file.
  bool Commit(const std::string& finalPath, std::string* committedPath);
  // Closes and removes an uncommitted file.
  void Discard();
  const std::string& Error() const { return m_error; }
  // The errno of the last failure (0 when none).
  int ErrorCode() const { return m_errno; }

 private:
  bool Fail(const char* what);
  // True (errno set) when the write fault refuses `n` bytes at the position.
  bool Refused(size_t n);
  int m_fd = -1;
  uint64_t m_pos = 0;
  std::string m_finalPath;
  std::string m_tempPath;
  std::string m_error;
  int m_errno = 0;
  WriteFault m_fault;
  std::vector<uint8_t> m_buffer;  // copy buffer, made once
  bool m_kernelCopy = true;
  bool m_sourceFailed = false;
};

// The head, block header and info record a clip takes from a source block.
struct ClipTemplate {
  RecordFileHead head;
  RecordBlockHeader blockHeader;
  RecordInfo info;
};

}  // namespace vyxdisk

class CFileDownload {
 public:
  static constexpr uint32_t kChunk = 1048576;
  // A clip whose recording could not be read.
  static constexpr char kSourceReadFailed[] = "读取原始录像失败";

  CFileDownload();
  virtual ~CFileDownload();
  CFileDownload(const CFileDownload&) = delete;
  CFileDownload& operator=(const CFileDownload&) = delete;

  // Cuts the clip; true when every output was written completely. Runs on
  // the queue's worker thread.
  virtual bool Run() = 0;
  // Marks the task finished with the outcome of Run. A task that succeeded
  // has done set to total; a failed one keeps the progress it made.
  virtual void Finish(bool succeeded = true);

  // 0..100; 0 while the total is not known (or is 0).
  int GetPercent() const;
  // Why the task failed (set before it is marked finished); empty otherwise.
  std::string FailureReason() const;
  // The same in short, for the progress cell: the cause where the reason
  // gives one ("磁盘空间不足"), else the reason without the file it names.
  std::string FailureBrief() const;
  bool IsFinished() const { return m_finished.load(); }
  bool IsFailed() const { return m_failed.load(); }
  // Source blocks left out because they could not be read (span clips).
  uint32_t SkippedBlocks() const { return m_skipped.load(); }
  // Asks a running task to stop at its next chunk; it then fails, removes the
  // file it was writing and keeps the files it completed.
  void Cancel() { m_cancel.store(true); }
  bool IsCancelled() const { return m_cancel.load(); }

  uint32_t GetStart() const { return m_start; }
  uint32_t GetEnd() const { return m_end; }
  uint32_t GetTotal() const { return m_total.load(); }
  uint32_t GetDone() const { return m_done.load(); }

  // The folder clips are written to (the ClipPath setting).
  void SetClipFolder(const std::string& folder) { m_clipFolder = folder; }
  // The clock behind the time-of-cutting part of output names (tests).
  void SetClock(std::function<time_t()> clock) { m_clock = std::move(clock); }
  // Files this task completed, in the order they were written.
  const std::vector<std::string>& OutputFiles() const { return m_outputs; }
  // Every output file this task writes asks `fault` before each write (tests).
  void SetWriteFault(vyxdisk::CClipFile::WriteFault fault) { m_writeFault = std::move(fault); }

  // Called from the worker when an output file cannot be created, with the
  // text "创建文件失败：<path>"; the player shows it in a message box. Process-wide.
  static void SetCreateFailedHandler(std::function<void(const std::string&)> handler);

  static int FindFrameByTime(uint32_t time, const std::vector<vyxdisk::IndexEntry>& index) {
    return vyxdisk::FindFrameByTime(time, index);
  }
  static bool PadFile(vyxdisk::CClipFile& file, uint64_t target) { return file.PadTo(target); }

 protected:
  time_t Now() const;
  std::string ClipFolder() const { return m_clipFolder; }
  // Creates `file` for `path`; reports a failure through the handler.
  bool CreateOutputFile(vyxdisk::CClipFile& file, const std::string& path);
  // Writes head, block header and info record of a clip starting at disk
  // time `startDisk`, `seconds` long, and pads to the first-frame offset.
  static bool WriteOutputHead(vyxdisk::CClipFile& file, vyxdisk::ClipTemplate& tpl, uint32_t startDisk,
                              uint32_t seconds);
  // A clip whose first picture (a key picture) comes before `startDisk`
  // starts there: the info record's start and the head's length up to
  // `endDisk` are moved to it (the info record written again).
  static bool StartAtFirstPicture(vyxdisk::CClipFile& file, vyxdisk::ClipTemplate& tpl, uint32_t startDisk,
                                  uint32_t endDisk, const std::vector<vyxdisk::IndexEntry>& entries);
  // Writes the zero gap, the index and the final head.
  static bool FinishOutput(vyxdisk::CClipFile& file, vyxdisk::ClipTemplate& tpl,
                           const std::vector<vyxdisk::IndexEntry>& entries);
  bool CommitOutput(vyxdisk::CClipFile& file, const std::string& path);
  // Records that the clip file `path` could not be written, with the cause.
  void WriteFailed(const vyxdisk::CClipFile& file, const std::string& path);
  // Records that the recording `source` could not be read (err: its errno;
  // 0 for a file that holds no usable recording).
  void SourceFailed(int err, const std::string& source);
  // Called on the worker after every copied chunk (tests hold a copy here).
  void SetChunkHook(std::function<void()> hook) { m_chunkHook = std::move(hook); }
  // Keeps the first reason given, with its short form (`brief`; the
  // reason's first line when empty).
  void SetFailure(const std::string& reason, const std::string& brief = {});
  // Adds a line to the reason.
  void AddFailureLine(const std::string& line);
  // Counts a source block left out and traces which and why.
  void SkipBlock(int channel, const std::string& path, const std::string& why);
  void ChunkCopied(uint32_t credit) {
    m_done.fetch_add(credit);
    if (m_chunkHook) m_chunkHook();
  }

  uint32_t m_start = 0;  // table time
  uint32_t m_end = 0;
  std::atomic<uint32_t> m_total{0};
  std::atomic<uint32_t> m_done{0};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_cancel{false};
  std::atomic<uint32_t> m_skipped{0};

 private:
  std::string m_clipFolder = ".";
  std::function<time_t()> m_clock;
  vyxdisk::CClipFile::WriteFault m_writeFault;
  std::vector<std::string> m_outputs;
  std::function<void()> m_chunkHook;
  // "<what>（<cause>）：<path>", or "<what>：<path>" without an errno.
  void FileFailed(const std::string& what, int err, const std::string& path);

  mutable std::mutex m_reasonMutex;
  std::string m_reason;
  std::string m_brief;
};

class CSynRecordDownload : public CFileDownload {
 public:
  // Above this many bytes of source blocks a channel's clip goes on in a new part.
  static constexpr double kPartLimit = 0.8 * 2147483647.0;

  // The task takes the span list.
  void SetTask(uint32_t start, uint32_t end, std::unique_ptr<CTimeSpanRecList> spans);
  bool Run() override;

  // "<folder>/ch0<channel + 1>_<now>_<start date>_<start time>_<end time>.RQM"
  std::string MakeFileName(int channel, time_t now, uint32_t partStart, uint32_t partEnd) const;

  // One output file of a span over [start, end]: the stretches of blocks it
  // copies, in time order (CTimeSpanRec::PlayPieces: what the span plays).
  struct Part {
    std::vector<SpanPiece> pieces;
    uint32_t start = 0;
    uint32_t end = 0;
  };
  // What a clip of [start, end] copies of each block: the stretches the
  // span plays (PlayPieces), each from the key picture at or before where it
  // begins up to where the next one begins, the last one to the end of the
  // clip's last second. Play by time of the span gives these pictures,
  // picture for picture. startMs and endMs are always set (table ms).
  static std::vector<SpanPiece> ClipPieces(const CTimeSpanRec& span, uint32_t start, uint32_t end);
  // Splits what a span plays of [start, end] into parts by the sizes the
  // index gives its blocks.
  static std::vector<Part> PlanParts(const CTimeSpanRec& span, uint32_t start, uint32_t end, double limit = kPartLimit);
  // Kibibytes of source the span will copy (blocks weighted by the time they play).
  static uint32_t ComputeTotal(const CTimeSpanRec& span, uint32_t start, uint32_t end);

 private:
  // False when an output of the span could not be written (or the task was
  // cancelled); unreadable blocks only leave their frames out.
  bool ClipSpanToRqm(const CTimeSpanRec& span);
  bool WritePart(const CTimeSpanRec& span, const Part& part);
  enum class BlockCopy { Copied, Broke, Skipped, Failed };
  // Appends the block's frames of the piece to the clip file `outPath` and
  // sets *reachedMs (table ms) to its last picture copied (the sound stored
  // ahead of the picture it ends at is the next second's, left out). A block
  // whose file or index cannot be read is skipped; one whose read fails
  // part-way keeps its frames up to the key picture before the failure
  // (Broke); Failed means the output could not be written.
  BlockCopy CopyBlockFrames(vyxdisk::CClipFile& out, const std::string& outPath, int channel,
                            const TBlockFileTable& block, const SpanPiece& piece,
                            std::vector<vyxdisk::IndexEntry>& entries, int64_t* reachedMs);
  // Cuts the clip back to the first picture at or after `atMs` (table ms)
  // of the block copied last, and drops the entries behind it: another block
  // gives the moments from there. The pictures are timed from the clip's
  // copy of the block's frames, so a block whose disk is gone is cut alike.
  // False when that picture is not in the clip, with *writeFailed when the
  // clip could not be cut.
  bool CutBackTo(vyxdisk::CClipFile& out, std::vector<vyxdisk::IndexEntry>& entries, int64_t atMs, bool* writeFailed);
  // The block copied last reads its frames up to `srcEnd` (its offsets)
  // from the clip's copy of them.
  void ReadCopiedFrames(const vyxdisk::CClipFile& out, uint64_t srcEnd);

  // The block copied last (its index and what was worked out of it stay
  // when its disk goes), and where its frames came from and went.
  struct LastCopy {
    std::shared_ptr<vyxdisk::CRecordFile> file;
    uint64_t srcBegin = 0;
    uint64_t outBegin = 0;
  };
  LastCopy m_lastCopy;
  // The blocks of the span a part is cut from, whole: where a block's own
  // ends cannot tell how it stores its sound, the next one does
  // (NextBlockOf), as in play.
  std::vector<BlockReach> m_spanBlocks;
  std::unique_ptr<CTimeSpanRecList> m_spans;
};

class CSingleRecordDownload : public CFileDownload {
 public:
  void SetTask(uint32_t start, uint32_t end, const std::string& sourcePath);
  bool Run() override;
  // "<folder>/<now>_<start date>_<start time>_<end time>.RQM"
  std::string MakeFileName(time_t now) const;

 private:
  std::string m_source;
};
