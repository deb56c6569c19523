#include "player/disk/filedownload.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/bytes.h"
#include "platform/base/debuglog.h"
#include "platform/base/fileutil.h"
#include "player/disk/blockindex.h"
#include "player/disk/diskio.h"

using vyxdisk::CClipFile;
using vyxdisk::ClipTemplate;
using vyxdisk::CRecordFile;
using vyxdisk::FrameSelection;
using vyxdisk::IndexEntry;

namespace vyxdisk {

namespace {

const uint8_t kZeros[4096] = {};
// Bytes one in-kernel copy call may move.
constexpr uint64_t kKernelCopySpan = 16ull << 20;

std::string WithSuffix(const std::string& path, int n) {
  if (n == 0) return path;
  const std::string ext = vyx::ExtensionOf(path);
  return path.substr(0, path.size() - ext.size()) + "_" + std::to_string(n) + ext;
}

}  // namespace

CClipFile::~CClipFile() { Discard(); }

bool CClipFile::Fail(const char* what) {
  m_errno = errno;
  m_error = std::string(what) + ": " + std::strerror(m_errno);
  return false;
}

bool CClipFile::Refused(size_t n) {
  if (!m_fault) return false;
  const int err = m_fault(m_finalPath, m_pos, n);
  if (err) errno = err;
  return err != 0;
}

bool CClipFile::Create(const std::string& finalPath) {
  Discard();
  const int fd = CreateFileBeside(finalPath, &m_tempPath);
  if (fd < 0) return Fail("create");
  m_fd = fd;
  m_finalPath = finalPath;
  m_pos = 0;
  m_errno = 0;
  return true;
}

bool CClipFile::ReadAt(uint64_t pos, void* buf, size_t n) const {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::pread(m_fd, p, n, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    pos += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool CClipFile::Write(const void* data, size_t n) {
  if (m_fd < 0) return false;
  if (Refused(n)) return Fail("write");
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(m_fd, p, n, static_cast<off_t>(m_pos));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return Fail("write");
    }
    p += w;
    n -= static_cast<size_t>(w);
    m_pos += static_cast<uint64_t>(w);
  }
  return true;
}

bool CClipFile::PadTo(uint64_t target) {
  while (m_pos < target) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof kZeros, target - m_pos));
    if (!Write(kZeros, n)) return false;
  }
  return true;
}

bool CClipFile::CopyFrom(const ReadOnlyFile& src, uint64_t srcOffset, uint64_t n,
                         const std::function<void(uint32_t)>& chunkDone, const std::atomic<bool>* cancel) {
  m_sourceFailed = false;
  if (m_fd < 0) return false;
  const int srcFd = src.Fd();
  while (n > 0) {
    if (cancel && cancel->load()) {
      errno = ECANCELED;
      return Fail("copy");
    }
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, CFileDownload::kChunk));
    // A read fault somewhere in what one kernel copy would move cuts it short
    // as a failing disk does: the copy goes on through the buffer, chunk by
    // chunk, up to the chunk that fails.
    if (m_kernelCopy && src.InjectedFault(srcOffset, static_cast<size_t>(std::min<uint64_t>(n, kKernelCopySpan))))
      m_kernelCopy = false;
    if (const int err = src.InjectedFault(srcOffset, chunk)) {
      errno = err;
      m_sourceFailed = true;
      return Fail("read");
    }
    if (Refused(chunk)) return Fail("write");
    // In the kernel where the file systems allow it: no copy through this
    // process, several chunks a call (each still counted as its own chunk).
    // Otherwise through one buffer.
    if (m_kernelCopy) {
      const size_t span = static_cast<size_t>(std::min<uint64_t>(n, kKernelCopySpan));
      loff_t in = static_cast<loff_t>(srcOffset);
      loff_t out = static_cast<loff_t>(m_pos);
      size_t done = 0;
      while (done < span) {
        const ssize_t r = ::copy_file_range(srcFd, &in, m_fd, &out, span - done, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
      }
      // Whole chunks are counted; a copy that stopped short (another file
      // system, or the source ended) goes on the ordinary way from the last
      // whole chunk.
      const size_t whole = done == span ? span : done / CFileDownload::kChunk * CFileDownload::kChunk;
      if (done != span) m_kernelCopy = false;
      for (size_t k = 0; k < whole; k += CFileDownload::kChunk) {
        // A cancel between two chunks stops the copy there, as it would
        // through the buffer.
        if (k && cancel && cancel->load()) {
          errno = ECANCELED;
          return Fail("copy");
        }
        const size_t c = std::min<size_t>(CFileDownload::kChunk, whole - k);
        m_pos += c;
        srcOffset += c;
        n -= c;
        if (chunkDone) chunkDone(static_cast<uint32_t>(c));
      }
      if (cancel && cancel->load()) continue;
      if (whole) continue;
    }
    if (m_buffer.empty()) m_buffer.resize(CFileDownload::kChunk);
    size_t got = 0;
    while (got < chunk) {
      ssize_t r = ::pread(srcFd, m_buffer.data() + got, chunk - got, static_cast<off_t>(srcOffset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r == 0) errno = EIO;  // the source ended early
        m_sourceFailed = true;
        return Fail("read");
      }
      got += static_cast<size_t>(r);
    }
    if (!Write(m_buffer.data(), chunk)) return false;
    srcOffset += chunk;
    n -= chunk;
    if (chunkDone) chunkDone(static_cast<uint32_t>(chunk));
  }
  return true;
}

bool CClipFile::Commit(const std::string& finalPath, std::string* committedPath) {
  if (m_fd < 0) return false;
  // On the disk before it takes its name.
  const bool flushed = ::fsync(m_fd) == 0 || errno == EINVAL;
  const int flushError = errno;
  const bool closed = ::close(m_fd) == 0;
  m_fd = -1;
  if (!flushed || !closed) {
    if (!flushed) errno = flushError;
    Fail("close");
    Discard();
    return false;
  }
  for (int n = 0; n < 1000; ++n) {
    const std::string target = WithSuffix(finalPath, n);
    const int err = MoveIntoPlace(m_tempPath, target, false);
    if (err == 0) {
      m_tempPath.clear();
      if (committedPath) *committedPath = target;
      return true;
    }
    errno = err;
    if (err != EEXIST) break;
  }
  Fail("rename");
  Discard();
  return false;
}

bool CClipFile::Truncate(uint64_t pos) {
  if (m_fd < 0) return false;
  if (::ftruncate(m_fd, static_cast<off_t>(pos)) != 0) return Fail("truncate");
  m_pos = pos;
  return true;
}

void CClipFile::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  RemoveFileBeside(m_tempPath);
  m_tempPath.clear();
  m_pos = 0;
}

}  // namespace vyxdisk

namespace {

std::mutex g_handlerMutex;
std::function<void(const std::string&)> g_createFailed;

std::string FormatTime(const char* fmt, time_t t) {
  struct tm tmv;
  if (!localtime_r(&t, &tmv)) return {};
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tmv);
  return std::string(buf, n);
}

bool ReadTemplate(const std::string& path, ClipTemplate* tpl) {
  CRecordFile src;
  if (!src.Open(path, false)) {
    VYXDISK_TRACE("clip template not readable: %s\n", src.Error().c_str());
    return false;
  }
  tpl->head = src.Head();
  tpl->blockHeader = src.BlockHeader();
  tpl->info = src.Info();
  return true;
}

}  // namespace

CFileDownload::CFileDownload() = default;
CFileDownload::~CFileDownload() = default;

void CFileDownload::SetCreateFailedHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  g_createFailed = std::move(handler);
}

void CFileDownload::Finish(bool succeeded) {
  if (!succeeded && FailureReason().empty()) SetFailure(IsCancelled() ? "剪辑已取消" : "剪辑失败");
  m_failed.store(!succeeded);
  if (succeeded) m_done.store(m_total.load());
  m_finished.store(true);
}

void CFileDownload::SetFailure(const std::string& reason, const std::string& brief) {
  std::lock_guard<std::mutex> lock(m_reasonMutex);
  if (!m_reason.empty()) return;
  m_reason = reason;
  m_brief = brief.empty() ? reason.substr(0, reason.find('\n')) : brief;
}

void CFileDownload::AddFailureLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_reasonMutex);
  m_reason += m_reason.empty() ? line : "\n" + line;
}

void CFileDownload::SkipBlock(int channel, const std::string& path, const std::string& why) {
  m_skipped.fetch_add(1);
  VYXDISK_TRACE("clip of channel %llu skips block %s: %s\n",
                static_cast<unsigned long long>(vyxdisk::ShownChannel(static_cast<uint32_t>(channel))), path.c_str(),
                why.c_str());
}

std::string CFileDownload::FailureReason() const {
  std::lock_guard<std::mutex> lock(m_reasonMutex);
  return m_reason;
}

std::string CFileDownload::FailureBrief() const {
  std::lock_guard<std::mutex> lock(m_reasonMutex);
  return m_brief;
}

int CFileDownload::GetPercent() const {
  const uint32_t total = m_total.load();
  if (total == 0) return 0;
  float ratio = static_cast<float>(static_cast<double>(m_done.load()) / static_cast<double>(total));
  if (ratio > 1.0f) ratio = 1.0f;
  return static_cast<int>(ratio * 100.0f);
}

time_t CFileDownload::Now() const { return m_clock ? m_clock() : std::time(nullptr); }

bool CFileDownload::CreateOutputFile(CClipFile& file, const std::string& path) {
  file.SetWriteFault(m_writeFault);
  if (file.Create(path)) return true;
  const std::string text = "创建文件失败：" + path;
  VYXDISK_TRACE("%s (%s)\n", text.c_str(), file.Error().c_str());
  SetFailure(text, "创建文件失败");
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    handler = g_createFailed;
  }
  if (handler) handler(text);
  return false;
}

bool CFileDownload::WriteOutputHead(CClipFile& file, ClipTemplate& tpl, uint32_t startDisk, uint32_t seconds) {
  tpl.head.SetLengthMs(seconds * 1000u);
  file.Seek(0);
  if (!file.Write(tpl.head.bytes, vyxdisk::kHeadSize)) return false;
  if (!file.PadTo(tpl.head.InfoOffset())) return false;
  if (!file.Write(tpl.blockHeader.bytes, vyxdisk::kBlockHeaderSize)) return false;
  tpl.info.SetStartTime(startDisk);
  if (!file.Write(tpl.info.bytes, vyxdisk::kInfoSize)) return false;
  return file.PadTo(tpl.head.FirstFrameOffset());
}

bool CFileDownload::StartAtFirstPicture(CClipFile& file, ClipTemplate& tpl, uint32_t startDisk, uint32_t endDisk,
                                        const std::vector<IndexEntry>& entries) {
  if (entries.empty() || entries.front().time >= startDisk) return true;
  // The clip begins at the key picture before the time asked: its own start
  // and length say so, so a reader that times the frames by them (a damaged
  // index) puts them where they were recorded.
  const uint32_t first = entries.front().time;
  tpl.head.SetLengthMs((endDisk - first) * 1000u);
  tpl.info.SetStartTime(first);
  const uint64_t end = file.Position();
  file.Seek(uint64_t{tpl.head.InfoOffset()} + vyxdisk::kBlockHeaderSize);
  const bool written = file.Write(tpl.info.bytes, vyxdisk::kInfoSize);
  file.Seek(end);
  return written;
}

bool CFileDownload::FinishOutput(CClipFile& file, ClipTemplate& tpl, const std::vector<IndexEntry>& entries) {
  const uint64_t endOfFrames = file.Position();
  const uint64_t indexAt = endOfFrames + 1024;
  const uint64_t indexEnd = indexAt + vyxdisk::kIndexHeadSize + entries.size() * vyxdisk::kIndexEntrySize;
  if (indexEnd > UINT32_MAX) {
    errno = EFBIG;
    return false;
  }
  tpl.head.SetEndOfFrames(static_cast<uint32_t>(endOfFrames));
  tpl.head.SetIndexOffset(static_cast<uint32_t>(indexAt));
  if (!file.PadTo(indexAt)) return false;
  std::vector<uint8_t> index(vyxdisk::kIndexHeadSize + entries.size() * vyxdisk::kIndexEntrySize);
  const uint32_t n = static_cast<uint32_t>(entries.size());
  vyx::WriteLE32(index.data(), n);
  vyx::WriteLE32(index.data() + 4, n);
  vyx::WriteLE32(index.data() + 8, 0);
  for (size_t k = 0; k < entries.size(); ++k) {
    entries[k].Serialize(index.data() + vyxdisk::kIndexHeadSize + k * vyxdisk::kIndexEntrySize);
  }
  if (!file.Write(index.data(), index.size())) return false;
  tpl.head.SetIndexLength(static_cast<uint32_t>(file.Position() - indexAt));
  file.Seek(0);
  return file.Write(tpl.head.bytes, vyxdisk::kHeadSize);
}

bool CFileDownload::CommitOutput(CClipFile& file, const std::string& path) {
  std::string committed;
  if (!file.Commit(path, &committed)) {
    VYXDISK_TRACE("clip output not completed: %s (%s)\n", path.c_str(), file.Error().c_str());
    FileFailed("保存剪辑文件失败", file.ErrorCode(), path);
    return false;
  }
  m_outputs.push_back(committed);
  return true;
}

void CFileDownload::FileFailed(const std::string& what, int err, const std::string& path) {
  const std::string cause = err ? vyxdisk::FileErrorText(err) : std::string();
  SetFailure(what + (cause.empty() ? "" : "（" + cause + "）") + "：" + path, cause.empty() ? what : cause);
}

void CFileDownload::WriteFailed(const CClipFile& file, const std::string& path) {
  VYXDISK_TRACE("clip write failed: %s (%s)\n", path.c_str(), file.Error().c_str());
  FileFailed("写入剪辑文件失败", file.ErrorCode(), path);
}

void CFileDownload::SourceFailed(int err, const std::string& source) {
  VYXDISK_TRACE("clip source failed: %s (errno %d)\n", source.c_str(), err);
  // The cell says it was the recording, not the clip, that failed.
  SetFailure(kSourceReadFailed + std::string("（") +
                 (err ? vyxdisk::FileErrorText(err) : std::string("不是有效的录像文件")) + "）：" + source,
             kSourceReadFailed);
}

// ---- synchronised clips ----

void CSynRecordDownload::SetTask(uint32_t start, uint32_t end, std::unique_ptr<CTimeSpanRecList> spans) {
  m_start = start;
  m_end = end;
  m_spans = std::move(spans);
}

std::string CSynRecordDownload::MakeFileName(int channel, time_t now, uint32_t partStart, uint32_t partEnd) const {
  return vyx::JoinPath(ClipFolder(), "ch0" + std::to_string(vyxdisk::ShownChannel(static_cast<uint32_t>(channel))) +
                                         FormatTime("_%Y%m%d%H%M%S", now) + FormatTime("_%Y%m%d", partStart) +
                                         FormatTime("_%H%M%S", partStart) + FormatTime("_%H%M%S", partEnd) + ".RQM");
}

namespace {

// Another block of the span that recorded [fromMs, untilMs) (table ms), for
// a clip whose last picture is at `shownMs`: the one StandInFor picks of the
// blocks not in `gaveOut`, as play takes a stand-in. It starts at its key
// picture at or before `fromMs`, looked for through its whole index; where
// that comes at or before `shownMs` and `keyBeforeShown` is false (the clip
// cannot be cut back there), or where it has none, at its next one after
// `shownMs`. It ends where the stretch does or where it ends itself. False
// when none can.
bool FindStandIn(const CTimeSpanRec& span, int64_t fromMs, int64_t untilMs, int64_t shownMs,
                 const std::vector<std::string>& gaveOut, bool keyBeforeShown, SpanPiece* piece) {
  const auto& blocks = span.Blocks();
  std::vector<BlockReach> reach;
  for (const auto& b : blocks) reach.push_back({b->path, int64_t{b->start} * 1000, int64_t{b->end} * 1000});
  const int best = StandInFor(reach, fromMs, untilMs, gaveOut);
  if (best < 0) return false;
  const TBlockFileTable& b = *blocks[static_cast<size_t>(best)];
  CRecordFile file;
  if (!file.Open(b.path) || file.Index().empty()) return false;
  const int64_t shiftMs = int64_t{vyxdisk::kDiskTimeShift} * 1000;
  const int64_t from = std::max(int64_t{b.start} * 1000, fromMs);
  constexpr size_t kWhole = CRecordFile::kWholeIndex;
  int k = file.KeyEntryAtOrBefore(from + shiftMs, kWhole);
  if (k < 0) k = 0;
  if (!file.IsKeyEntry(static_cast<size_t>(k)) ||
      (!keyBeforeShown && file.EntryMs(static_cast<size_t>(k)) - shiftMs <= shownMs))
    k = file.KeyEntryAfter(shownMs + shiftMs, kWhole);
  if (k < 0) return false;
  const int64_t startMs = file.EntryMs(static_cast<size_t>(k)) - shiftMs;
  const int64_t endMs = std::min(untilMs, int64_t{b.end} * 1000);
  if (startMs >= endMs) return false;
  *piece = SpanPiece{static_cast<size_t>(best), static_cast<uint32_t>(startMs / 1000),
                     static_cast<uint32_t>((endMs - 1) / 1000), startMs, endMs};
  return true;
}

}  // namespace

std::vector<SpanPiece> CSynRecordDownload::ClipPieces(const CTimeSpanRec& span, uint32_t start, uint32_t end) {
  std::vector<SpanPiece> pieces = span.PlayPieces(start, end, &KeyPicturesOfBlockFile);
  for (SpanPiece& p : pieces)
    if (p.startMs < 0) p.startMs = int64_t{p.from} * 1000;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].endMs >= 0) continue;
    // A block plays on until the next one begins (after a gap: to its own
    // end); the last one to the end of the last second, as play shows it.
    pieces[i].endMs = i + 1 < pieces.size() ? pieces[i + 1].startMs : (int64_t{pieces[i].to} + 1) * 1000;
  }
  return pieces;
}

uint32_t CSynRecordDownload::ComputeTotal(const CTimeSpanRec& span, uint32_t start, uint32_t end) {
  uint32_t total = 0;
  for (const SpanPiece& p : ClipPieces(span, start, end)) {
    const TBlockFileTable& b = *span.Blocks()[p.block];
    // A block of zero length is copied whole.
    const float fraction = b.end == b.start ? 1.0f
                                            : static_cast<float>(static_cast<double>(p.to - p.from) /
                                                                 static_cast<double>(b.end - b.start));
    total = static_cast<uint32_t>(total + static_cast<double>(b.size) * fraction / 1024.0);
  }
  return total;
}

std::vector<CSynRecordDownload::Part> CSynRecordDownload::PlanParts(const CTimeSpanRec& span, uint32_t start,
                                                                    uint32_t end, double limit) {
  std::vector<Part> parts;
  Part part;
  part.start = start;
  double sum = 0;
  for (const SpanPiece& p : ClipPieces(span, start, end)) {
    sum += static_cast<double>(span.Blocks()[p.block]->size);
    // A part always takes at least one block, so a block larger than the
    // limit gets a part of its own.
    if (sum > limit && !part.pieces.empty()) {
      part.end = p.from;
      parts.push_back(std::move(part));
      part = Part{};
      part.start = p.from;
      sum = static_cast<double>(span.Blocks()[p.block]->size);
    }
    part.pieces.push_back(p);
  }
  part.end = end;
  parts.push_back(std::move(part));
  return parts;
}

bool CSynRecordDownload::Run() {
  if (!m_spans || m_spans->empty()) {
    SetFailure("所选时间段内没有录像");
    return false;
  }
  std::string failed;  // channels (1-based) left without their clip
  for (const auto& span : *m_spans) {
    if (IsCancelled()) break;
    // A channel that fails does not stop the others.
    if (!ClipSpanToRqm(*span))
      failed += (failed.empty() ? "" : "、") +
                std::to_string(vyxdisk::ShownChannel(static_cast<uint32_t>(span->GetChannel())));
  }
  // Cancelled (the program closing): the files completed stay; the one being
  // written went with its CClipFile.
  if (IsCancelled()) return false;
  // What was written stays, whatever another channel met.
  if (!failed.empty()) {
    AddFailureLine("未剪辑的通道：" + failed);
    return false;
  }
  if (OutputFiles().empty()) {
    SetFailure(SkippedBlocks() ? "所选时间段内的块文件都无法读取" : "所选时间段内没有视频帧");
    return false;
  }
  return true;
}

bool CSynRecordDownload::ClipSpanToRqm(const CTimeSpanRec& span) {
  m_total.store(ComputeTotal(span, m_start, m_end));
  m_done.store(0);
  if (span.Blocks().empty()) return true;  // nothing recorded: no file
  for (const Part& part : PlanParts(span, m_start, m_end)) {
    if (!WritePart(span, part)) return false;
  }
  return true;
}

bool CSynRecordDownload::WritePart(const CTimeSpanRec& span, const Part& part) {
  const auto& blocks = span.Blocks();
  const int channel = span.GetChannel();
  ClipTemplate tpl;
  bool haveTemplate = false;
  for (size_t i = 0; i < part.pieces.size() && !haveTemplate; ++i)
    haveTemplate = ReadTemplate(blocks[part.pieces[i].block]->path, &tpl);
  if (!haveTemplate) {
    // No block of the part can be read: the part leaves no file.
    for (const SpanPiece& p : part.pieces) SkipBlock(channel, blocks[p.block]->path, "head unreadable");
    return true;
  }

  CClipFile out;
  const std::string path = MakeFileName(channel, Now(), part.start, part.end);
  if (!CreateOutputFile(out, path)) return false;
  if (!WriteOutputHead(out, tpl, part.start + vyxdisk::kDiskTimeShift, part.end - part.start)) {
    WriteFailed(out, path);
    return false;
  }
  std::vector<IndexEntry> entries;
  m_spanBlocks.clear();
  for (const auto& b : blocks) m_spanBlocks.push_back({b->path, int64_t{b->start} * 1000, int64_t{b->end} * 1000});
  // What is kept of the blocks copied goes with the part: their disks are
  // not held.
  struct Forget {
    LastCopy& copy;
    ~Forget() { copy = LastCopy{}; }
  } forget{m_lastCopy};
  int64_t reachedMs = -1;  // the last picture in the clip, table ms
  for (size_t i = 0; i < part.pieces.size(); ++i) {
    const SpanPiece& p = part.pieces[i];
    const TBlockFileTable& block = *blocks[p.block];
    BlockCopy copy = CopyBlockFrames(out, path, channel, block, p, entries, &reachedMs);
    if (copy == BlockCopy::Failed) return false;
    // A block that gives out before its stretch ends (its file ends early, a
    // read fails, it cannot be read at all) leaves the rest to another block
    // of the span that recorded it, as play takes it; only what none holds
    // is missing.
    // The stand-in starts at its key picture at or before the last picture
    // copied, and the clip is cut back to there, so every moment it holds
    // comes once; where the frames to cut at cannot be read, at its next key
    // picture.
    const int64_t limit = std::min<int64_t>(p.endMs, int64_t{block.end} * 1000);
    std::vector<std::string> gaveOut{block.path};
    SpanPiece standIn;
    while (copy != BlockCopy::Failed && std::max(reachedMs, p.startMs - 1) + 1000 < limit &&
           FindStandIn(span, std::max(reachedMs + 1, p.startMs), limit, reachedMs, gaveOut, true, &standIn)) {
      if (standIn.startMs <= reachedMs) {
        bool writeFailed = false;
        if (CutBackTo(out, entries, standIn.startMs, &writeFailed)) {
          reachedMs = standIn.startMs - 1;
        } else if (writeFailed) {
          WriteFailed(out, path);
          return false;
        } else if (!FindStandIn(span, reachedMs + 1, limit, reachedMs, gaveOut, false, &standIn)) {
          break;
        }
      }
      VYXDISK_TRACE("clip of channel %llu: %s gave out; %s stands in from %lld ms\n",
                    static_cast<unsigned long long>(vyxdisk::ShownChannel(static_cast<uint32_t>(channel))),
                    gaveOut.back().c_str(), blocks[standIn.block]->path.c_str(),
                    static_cast<long long>(standIn.startMs));
      gaveOut.push_back(blocks[standIn.block]->path);
      copy = CopyBlockFrames(out, path, channel, *blocks[standIn.block], standIn, entries, &reachedMs);
      if (copy == BlockCopy::Failed) return false;
    }
    if (copy == BlockCopy::Broke) SkipBlock(channel, gaveOut.back(), "read failed part-way");
  }
  if (entries.empty()) {
    VYXDISK_TRACE("clip of channel %llu has no frame in %s\n",
                  static_cast<unsigned long long>(vyxdisk::ShownChannel(static_cast<uint32_t>(channel))), path.c_str());
    return true;  // the temporary file goes with `out`
  }
  if (!StartAtFirstPicture(out, tpl, part.start + vyxdisk::kDiskTimeShift, part.end + vyxdisk::kDiskTimeShift,
                           entries) ||
      !FinishOutput(out, tpl, entries)) {
    WriteFailed(out, path);
    return false;
  }
  // A file written to its end is kept, even when a cancel has just come.
  return CommitOutput(out, path);
}

CSynRecordDownload::BlockCopy CSynRecordDownload::CopyBlockFrames(CClipFile& out, const std::string& outPath,
                                                                  int channel, const TBlockFileTable& block,
                                                                  const SpanPiece& piece,
                                                                  std::vector<IndexEntry>& entries,
                                                                  int64_t* reachedMs) {
  const std::string& path = block.path;
  auto srcFile = std::make_shared<CRecordFile>();
  CRecordFile& src = *srcFile;
  if (!src.Open(path)) {
    SkipBlock(channel, path, src.Error());
    return BlockCopy::Skipped;
  }
  if (src.Index().empty()) {
    SkipBlock(channel, path, "empty frame index");
    return BlockCopy::Skipped;
  }
  // Where a block's ends cannot tell how it stores its sound, the next
  // block, from the same recorder, does.
  const int next = NextBlockOf(m_spanBlocks, path);
  if (next >= 0) src.SetNextBlock(m_spanBlocks[static_cast<size_t>(next)].path);
  FrameSelection sel;
  // The pictures play gives of the piece (ClipPieces), to the picture.
  const int64_t shiftMs = int64_t{vyxdisk::kDiskTimeShift} * 1000;
  const bool selected = src.SelectHandOver(piece.from + vyxdisk::kDiskTimeShift, piece.to + vyxdisk::kDiskTimeShift,
                                           piece.startMs < 0 ? -1 : piece.startMs + shiftMs,
                                           piece.endMs < 0 ? -1 : piece.endMs + shiftMs, &sel);
  if (src.IndexWalked())
    VYXDISK_TRACE("clip times block %s by its frames: %s\n", path.c_str(), src.IndexNote().c_str());
  if (!selected || sel.Bytes() == 0) {
    VYXDISK_TRACE("clip finds no frames in %s\n", path.c_str());
    return BlockCopy::Copied;
  }
  // A block that carries the clip on from its start may begin with the sound
  // of the second before it, which the recorder cut from the block before:
  // it goes along, as play gives it.
  if (!entries.empty() && sel.first == 0 && sel.begin == src.Index().front().offset)
    sel.begin = src.SoundRunBefore(sel.begin);
  const uint64_t p = out.Position();
  if (p + sel.Bytes() > UINT32_MAX) {
    VYXDISK_TRACE("clip part would pass 4 GiB at %s\n", path.c_str());
    SetFailure("剪辑文件超过4GB：" + outPath, "剪辑文件超过4GB");
    return BlockCopy::Failed;
  }
  const size_t kept = entries.size();
  const auto& index = src.Index();
  m_lastCopy = LastCopy{srcFile, sel.begin, p};
  for (int k = sel.first; k <= sel.last; ++k) {
    IndexEntry e = index[static_cast<size_t>(k)];
    e.offset = static_cast<uint32_t>(e.offset - sel.begin + p);
    entries.push_back(e);
  }
  if (out.CopyFrom(
          src.File(), sel.begin, sel.Bytes(), [this](uint32_t chunk) { ChunkCopied(chunk >> 10); }, &m_cancel)) {
    // Where the selection stops short of the piece's end, the file ended
    // there: the time of its last picture tells how far it reached.
    const int64_t last = sel.end < src.EndOfFrames() || piece.endMs < 0 ? piece.endMs - 1
                                                                        : src.LastPictureBefore(sel.end) - shiftMs;
    *reachedMs = std::max(*reachedMs, last);
    return BlockCopy::Copied;
  }
  if (IsCancelled()) return BlockCopy::Failed;
  if (out.SourceFailed()) {
    // The block broke off while it was read. What was copied stays up to the
    // last entry wholly in it (a frame's start); from there its frames are
    // taken one by one for as long as they read, as play shows them. The
    // rest is left to another block.
    VYXDISK_TRACE("clip: %s broke off (%s)\n", path.c_str(), out.Error().c_str());
    const uint64_t copied = out.Position() - p;
    size_t k = static_cast<size_t>(sel.last);
    while (k > static_cast<size_t>(sel.first) && index[k].offset - sel.begin > copied) --k;
    // Back to the first entry, the sound copied ahead of it goes too.
    const uint64_t keep = k == static_cast<size_t>(sel.first) ? sel.begin : index[k].offset;
    if (!out.Truncate(p + keep - sel.begin)) {
      WriteFailed(out, outPath);
      return BlockCopy::Failed;
    }
    entries.resize(kept + (k - static_cast<size_t>(sel.first)));
    // The frames kept end just before entry k's picture; they are timed from
    // the clip where the block no longer reads.
    ReadCopiedFrames(out, keep);
    if (k > static_cast<size_t>(sel.first)) *reachedMs = std::max(*reachedMs, src.EntryMs(k) - shiftMs - 1);
    src.ReadFramesFrom(0, 0, nullptr);
    vyxdisk::PictureTimer timer;
    timer.Start(src, static_cast<int>(k));
    vyxdisk::FrameHeader h;
    std::vector<uint8_t> payload;
    for (uint64_t at = keep; at < sel.end && src.ReadFrame(at, &h, &payload);) {
      for (; k <= static_cast<size_t>(sel.last) && index[k].offset <= at; ++k) {
        if (index[k].offset != at) continue;
        IndexEntry e = index[k];
        e.offset = static_cast<uint32_t>(at - sel.begin + p);
        entries.push_back(e);
      }
      const int64_t t = timer.Time(at, h.IsVideo()) - shiftMs;
      if (!out.Write(h.bytes, vyxdisk::kFrameHeaderSize) ||
          (!payload.empty() && !out.Write(payload.data(), payload.size()))) {
        WriteFailed(out, outPath);
        return BlockCopy::Failed;
      }
      if (h.IsVideo()) *reachedMs = std::max(*reachedMs, t);
      at += vyxdisk::kFrameHeaderSize + payload.size();
    }
    return BlockCopy::Broke;
  }
  entries.resize(kept);
  VYXDISK_TRACE("clip of %s failed at block %s\n", outPath.c_str(), path.c_str());
  WriteFailed(out, outPath);
  return BlockCopy::Failed;
}

void CSynRecordDownload::ReadCopiedFrames(const CClipFile& out, uint64_t srcEnd) {
  const uint64_t srcBegin = m_lastCopy.srcBegin, outBegin = m_lastCopy.outBegin;
  m_lastCopy.file->ReadFramesFrom(srcBegin, srcEnd, [&out, srcBegin, outBegin](uint64_t at, void* buf, size_t n) {
    return out.ReadAt(outBegin + (at - srcBegin), buf, n);
  });
}

bool CSynRecordDownload::CutBackTo(CClipFile& out, std::vector<IndexEntry>& entries, int64_t atMs,
                                   bool* writeFailed) {
  *writeFailed = false;
  if (!m_lastCopy.file) return false;
  CRecordFile& src = *m_lastCopy.file;
  const uint64_t copiedEnd = m_lastCopy.srcBegin + (out.Position() - m_lastCopy.outBegin);
  ReadCopiedFrames(out, copiedEnd);
  uint64_t at = src.PictureAtOrAfter(atMs + int64_t{vyxdisk::kDiskTimeShift} * 1000);
  // The sound stored ahead of that picture is its second's: the other block
  // gives it. Looked for within the copy, which reads where the disk is gone.
  if (at >= m_lastCopy.srcBegin && at < copiedEnd) at = src.SoundAheadOf(at, m_lastCopy.srcBegin);
  src.ReadFramesFrom(0, 0, nullptr);
  if (at < m_lastCopy.srcBegin || at >= copiedEnd) return false;
  const uint64_t cut = m_lastCopy.outBegin + (at - m_lastCopy.srcBegin);
  if (!out.Truncate(cut)) {
    *writeFailed = true;
    return false;
  }
  VYXDISK_TRACE("clip cut back to %llu: %s gives the moments from %lld ms\n", static_cast<unsigned long long>(cut),
                src.Path().c_str(), static_cast<long long>(atMs));
  std::erase_if(entries, [&](const IndexEntry& e) { return e.offset >= cut; });
  return true;
}

// ---- single-file clips ----

void CSingleRecordDownload::SetTask(uint32_t start, uint32_t end, const std::string& sourcePath) {
  m_start = start;
  m_end = end;
  m_source = sourcePath;
}

std::string CSingleRecordDownload::MakeFileName(time_t now) const {
  return vyx::JoinPath(ClipFolder(), FormatTime("%Y%m%d%H%M%S", now) + FormatTime("_%Y%m%d", m_start) +
                                         FormatTime("_%H%M%S", m_start) + FormatTime("_%H%M%S", m_end) + ".RQM");
}

bool CSingleRecordDownload::Run() {
  const std::string path = MakeFileName(Now());
  CRecordFile src;
  FrameSelection sel;
  const uint32_t fromDisk = m_start + vyxdisk::kDiskTimeShift;
  const uint32_t toDisk = m_end + vyxdisk::kDiskTimeShift;
  if (!src.Open(m_source)) {
    VYXDISK_TRACE("clip source unusable: %s\n", src.Error().c_str());
    SourceFailed(src.ErrorCode(), m_source);
    return false;
  }
  if (src.Index().empty()) {
    // Nothing to select by time.
    SetFailure("源文件没有可读的帧索引，无法按时间剪辑：" + m_source, "源文件没有可读的帧索引");
    return false;
  }
  // From the key picture at or before the start (the decoder needs it) to
  // the last picture of the last second.
  const bool selected = src.SelectHandOver(fromDisk, toDisk, int64_t{fromDisk} * 1000, (int64_t{toDisk} + 1) * 1000,
                                           &sel);
  if (src.IndexWalked()) VYXDISK_TRACE("clip times %s by its frames: %s\n", m_source.c_str(), src.IndexNote().c_str());
  if (!selected || sel.Bytes() == 0) {
    VYXDISK_TRACE("clip finds no frames in %s\n", m_source.c_str());
    SetFailure("所选时间段内没有视频帧");
    return false;
  }
  if (sel.Bytes() > UINT32_MAX) {
    SetFailure("剪辑文件超过4GB");
    return false;
  }
  m_total.store(static_cast<uint32_t>(sel.Bytes()));
  m_done.store(0);

  CClipFile out;
  if (!CreateOutputFile(out, path)) return false;
  ClipTemplate tpl{src.Head(), src.BlockHeader(), src.Info()};
  bool ok = WriteOutputHead(out, tpl, fromDisk, m_end - m_start);
  std::vector<IndexEntry> entries;
  if (ok) {
    const uint64_t p = out.Position();
    ok = p + sel.Bytes() <= UINT32_MAX;
    for (int k = sel.first; ok && k <= sel.last; ++k) {
      IndexEntry e = src.Index()[static_cast<size_t>(k)];
      e.offset = static_cast<uint32_t>(e.offset - sel.begin + p);
      entries.push_back(e);
    }
  }
  ok = ok && out.CopyFrom(
                 src.File(), sel.begin, sel.Bytes(), [this](uint32_t chunk) { ChunkCopied(chunk); }, &m_cancel);
  ok = ok && StartAtFirstPicture(out, tpl, fromDisk, toDisk, entries);
  ok = ok && FinishOutput(out, tpl, entries);
  if (!ok) {
    if (IsCancelled()) return false;
    // The recording stopped reading part-way (a disk gone): said as such,
    // not as a clip that could not be written.
    if (out.SourceFailed()) SourceFailed(out.ErrorCode(), m_source);
    else WriteFailed(out, path);
    return false;  // the temporary file goes with `out`
  }
  return CommitOutput(out, path);
}
