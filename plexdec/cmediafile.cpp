/*
 * Reads and writes a chunked recording format: a fixed-size file header, then chunks each led by a
 * little-endian header of type, length, timestamp and reserved field, closed by a tail chunk
 * holding the first and last timestamps. The writer records the timestamps of timed chunk types
 * and the latest stream-header chunk. Once a capacity is set, it rolls over into a numbered
 * sibling file that begins again with the saved file header and stream header. The reader checks
 * the header, takes the tail from the file's end or makes one up by scanning for the first and
 * last plausible chunks, then hands out chunks one at a time and returns to the chunk's start when
 * a read fails. A file name that encodes a decoder tag and a time range is answered from the name
 * alone, and facade classes forward to both sides.
 */
#include "plexdec/cmediafile.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/base/bytes.h"
#include "platform/base/fileutil.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// The most scan reads in one go when hunting for a chunk header, so a header further than this
// from the starting offset is not found.
constexpr int64_t kScanWindow = 5 * kMiB;
// findLastChunk starts its search this far before the end of a larger file.
constexpr int64_t kLastWindow = kMiB;

// Only chunks of these types move the writer's first and last timestamps, and so the time range
// its tail records.
bool TimedType(int type) { return type == 25 || (type >= 33 && type <= 36); }

int64_t FileTell(FILE* f) { return static_cast<int64_t>(ftello(f)); }
bool FileSeek(FILE* f, int64_t pos, int whence = SEEK_SET) { return fseeko(f, static_cast<off_t>(pos), whence) == 0; }

// Lets InjectedFault skip the mutex on every read while no fault is set.
std::atomic<bool> g_readFaultSet{false};
std::mutex g_readFaultMutex;
MediaReadFault g_readFault;

// The errno the read fault set for tests makes a read of `n` bytes at the
// position of `f` fail with; 0 (and no more than a flag's load) otherwise.
int InjectedFault(const std::string& path, FILE* f, size_t n) {
  if (!g_readFaultSet.load()) return 0;
  MediaReadFault fault;
  {
    std::lock_guard<std::mutex> lock(g_readFaultMutex);
    // The function is copied out under the lock and called outside it, so a fault callback may
    // itself call SetMediaReadFault without deadlocking on the non-recursive mutex.
    fault = g_readFault;
  }
  return fault ? fault(path, static_cast<uint64_t>(FileTell(f)), n) : 0;
}

}  // namespace

void SetMediaReadFault(MediaReadFault fault) {
  std::lock_guard<std::mutex> lock(g_readFaultMutex);
  // The flag and function change under one lock. A reader that sees the flag set copies whatever
  // function is current, and an emptied one yields 0.
  g_readFaultSet.store(static_cast<bool>(fault));
  g_readFault = std::move(fault);
}

// ---------------------------------------------------------------------------
// Byte layouts

void EncodeMediaFileHeader(const MediaFileHeader& h, uint8_t out[kMediaFileHeaderSize]) {
  // Zeroing first leaves any byte the fields below do not cover at 0. The fields span bytes 0 to
  // 739, with integers little-endian whatever the host order.
  std::memset(out, 0, kMediaFileHeaderSize);
  std::memcpy(out + 0, h.magic, 3);
  out[3] = h.version;
  vyx::WriteLE32(out + 4, static_cast<uint32_t>(h.flags));
  std::memcpy(out + 8, h.reserved1, 40);
  vyx::WriteLE64(out + 48, static_cast<uint64_t>(h.createTime));
  vyx::WriteLE32(out + 56, static_cast<uint32_t>(h.decoderTag));
  std::memcpy(out + 60, h.code, 24);
  std::memcpy(out + 84, h.osdText, 640);
  out[724] = h.osdEnabled;
  std::memcpy(out + 725, h.reserved2, 15);
}

void DecodeMediaFileHeader(const uint8_t in[kMediaFileHeaderSize], MediaFileHeader& h) {
  std::memcpy(h.magic, in + 0, 3);
  h.version = in[3];
  h.flags = static_cast<int32_t>(vyx::ReadLE32(in + 4));
  std::memcpy(h.reserved1, in + 8, 40);
  h.createTime = static_cast<int64_t>(vyx::ReadLE64(in + 48));
  h.decoderTag = static_cast<int32_t>(vyx::ReadLE32(in + 56));
  std::memcpy(h.code, in + 60, 24);
  std::memcpy(h.osdText, in + 84, 640);
  h.osdEnabled = in[724];
  std::memcpy(h.reserved2, in + 725, 15);
}

void EncodeMediaChunkHeader(const MediaChunkHeader& h, uint8_t out[kMediaChunkHeaderSize]) {
  // Type at 0, length at 4, the 64-bit timestamp at 8 and reserved at 16, so the fields end at
  // byte 20.
  vyx::WriteLE32(out + 0, static_cast<uint32_t>(h.type));
  vyx::WriteLE32(out + 4, static_cast<uint32_t>(h.length));
  vyx::WriteLE64(out + 8, static_cast<uint64_t>(h.timestamp));
  vyx::WriteLE32(out + 16, static_cast<uint32_t>(h.reserved));
}

void DecodeMediaChunkHeader(const uint8_t in[kMediaChunkHeaderSize], MediaChunkHeader& h) {
  h.type = static_cast<int32_t>(vyx::ReadLE32(in + 0));
  h.length = static_cast<int32_t>(vyx::ReadLE32(in + 4));
  h.timestamp = static_cast<int64_t>(vyx::ReadLE64(in + 8));
  h.reserved = static_cast<int32_t>(vyx::ReadLE32(in + 16));
}

// ---------------------------------------------------------------------------
// Writer

CMediaFileWriter::CMediaFileWriter() = default;
// Destruction closes the file, which appends the tail if it was not yet written.
CMediaFileWriter::~CMediaFileWriter() { close(); }

int64_t CMediaFileWriter::getTimeStamp() { return comn::WallClock::current().getTimeStamp(); }

void CMediaFileWriter::initFileHeader(MediaFileHeader& h, int tag, bool flag) {
  std::memset(&h, 0, sizeof(h));
  std::memcpy(h.magic, "UMF", 3);
  h.version = 1;
  // The flag picks 3 instead of 1 for flags, and createTime is taken from the wall clock at this
  // call.
  h.flags = flag ? 3 : 1;
  h.decoderTag = tag;
  h.createTime = getTimeStamp();
}

bool CMediaFileWriter::open(const char* path) {
  if (!path) return false;
  // Reopening closes the previous file first, which appends its tail.
  if (m_file) close();
  m_path = path;
  m_file = std::fopen(path, "wb");
  if (!m_file) return false;
  // A new file has no stream header yet. m_haveHeader is kept, so a rollover can repeat the saved
  // file header.
  m_haveStreamHeader = false;
  return true;
}

void CMediaFileWriter::close() {
  if (!m_file) return;
  if (!m_tailWritten) writeTail();
  std::fclose(m_file);
  m_file = nullptr;
  m_first = 0;
  m_last = 0;
  m_written = 0;
  m_tailWritten = false;
}

bool CMediaFileWriter::writeHeader(MediaFileHeader& header) {
  if (!m_file) return false;
  // A zero createTime is filled in and written back into the caller's header. The encoded bytes
  // stay in m_header for rollOver.
  if (header.createTime == 0) header.createTime = getTimeStamp();
  EncodeMediaFileHeader(header, m_header);
  // Marked before the write, so rollOver repeats the header even when this write falls short.
  m_haveHeader = true;
  return std::fwrite(m_header, 1, kMediaFileHeaderSize, m_file) == static_cast<size_t>(kMediaFileHeaderSize);
}

bool CMediaFileWriter::writeData(const char* buf, int len, int type) {
  if (!m_file) return false;
  // Capacity is checked before writing and counts payload bytes only. With 10 MiB set and 1 byte
  // short of that written, a 100 KiB chunk still lands in this file, and the next call rolls over.
  if (m_capacity > 0 && m_written >= m_capacity) {
    rollOver();
    // When no numbered name can be formed, rollOver keeps the current file and only resets the
    // count. m_file is null here only when the next file failed to open.
    if (!m_file) return false;
  }
  if (len > 0) m_written += len;
  return writeChunk(buf, len, type, getTimeStamp());
}

bool CMediaFileWriter::writeData(const char* buf, int len, int type, int64_t timestamp) {
  // This overload skips the capacity check and the payload count, so it never rolls over.
  return writeChunk(buf, len, type, timestamp);
}

bool CMediaFileWriter::writeChunk(const char* buf, int len, int type, int64_t ts) {
  if (!m_file) return false;
  // A negative length or a missing payload would leave a chunk the reader
  // cannot step over: nothing is written.
  if (len < 0 || (len > 0 && !buf)) return false;
  // m_first of 0 means unset, so a timed chunk stamped 0 leaves it for the next timed chunk to
  // set.
  if (TimedType(type)) {
    m_last = ts;
    if (m_first == 0) m_first = ts;
  }
  if (type == kChunkStreamHeader) {
    // The latest stream header is kept for the next rollover; a length of 0 keeps an empty one.
    m_streamHeader.assign(buf, buf + len);
    m_streamHeaderTs = ts;
    m_haveStreamHeader = true;
  }
  uint8_t hdr[kMediaChunkHeaderSize];
  EncodeMediaChunkHeader(MediaChunkHeader{type, len, ts, 0}, hdr);
  if (std::fwrite(hdr, 1, sizeof(hdr), m_file) != sizeof(hdr)) return false;
  // A short write returns false after the chunk's timestamps and stream header have already been
  // recorded.
  if (len > 0 && std::fwrite(buf, 1, static_cast<size_t>(len), m_file) != static_cast<size_t>(len)) return false;
  return true;
}

std::string CMediaFileWriter::rollOverPath(const std::string& path) {
  // Only the file name is looked at: dots and brackets in folder names are
  // not part of the numbering.
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find('.');
  // A name without a dot, or starting with one, yields an empty result, which stops the rollover.
  if (dot == std::string::npos || dot == 0) return std::string();
  std::string base = name.substr(0, dot);
  std::string ext = name.substr(dot + 1);
  long n = 0;
  size_t open = base.find('(');
  size_t close = base.find(')');
  // With "cam.dat", n stays 0 and the result is "cam(1).dat". With "cam(3).dat", strtol reads 3
  // and stops at ')', the base is cut to "cam", and the result is "cam(4).dat". The extension is
  // everything after the first dot of the name.
  if (open != std::string::npos && open > 0 && close != std::string::npos && close > 0) {
    n = std::strtol(base.c_str() + open + 1, nullptr, 10);
    base.resize(open);
  }
  ++n;
  return folder + base + "(" + std::to_string(n) + ")." + ext;
}

void CMediaFileWriter::rollOver() {
  // The count is reset even when no next name exists, so writing goes on in the same file for
  // another full capacity.
  m_written = 0;
  std::string next = rollOverPath(m_path);
  if (next.empty()) return;
  // Saved before reopening, since open clears m_haveStreamHeader.
  bool haveStreamHeader = m_haveStreamHeader;
  // close writes the old file's tail and zeroes m_first and m_last, so the new file's tail covers
  // only its own timed chunks.
  close();
  if (!open(next.c_str())) return;
  if (m_haveHeader) {
    if (std::fwrite(m_header, 1, kMediaFileHeaderSize, m_file) != static_cast<size_t>(kMediaFileHeaderSize)) return;
  }
  if (haveStreamHeader) {
    // Each rolled file starts like a fresh recording: header, then the
    // stream header the player opens the decoder with.
    std::vector<char> copy;
    // Swapping the bytes out keeps writeChunk's assign from copying the vector onto itself, and
    // writeChunk stores them back as the new file's stream header.
    copy.swap(m_streamHeader);
    writeChunk(copy.data(), static_cast<int>(copy.size()), kChunkStreamHeader, m_streamHeaderTs);
  }
}

bool CMediaFileWriter::writeTail() {
  if (!m_file) return false;
  uint8_t tail[kMediaFileTailSize];
  // The tail is a chunk header of type kChunkTail, length 16 and the last timestamp, followed by
  // the first and last timestamps at bytes 20 and 28.
  EncodeMediaChunkHeader(MediaChunkHeader{kChunkTail, 16, m_last, 0}, tail);
  vyx::WriteLE64(tail + 20, static_cast<uint64_t>(m_first));
  vyx::WriteLE64(tail + 28, static_cast<uint64_t>(m_last));
  // Set before the write, so close never appends a second tail.
  m_tailWritten = true;
  return std::fwrite(tail, 1, sizeof(tail), m_file) == sizeof(tail);
}

bool CMediaFileWriter::setCapcity(int mib) {
  // Needs an open file and at least 10 MiB; a smaller request leaves the capacity as it was.
  if (!m_file || mib < 10) return false;
  m_capacity = static_cast<int64_t>(mib) * kMiB;
  return true;
}

// ---------------------------------------------------------------------------
// Reader

CMediaFileReader::CMediaFileReader() = default;
CMediaFileReader::~CMediaFileReader() { close(); }

int CMediaFileReader::parseEncodedName(const std::string& path, int64_t& firstMs, int64_t& lastMs) {
  std::string name = vyx::FileNameOf(path);
  size_t mark = name.find("-ddd");
  if (mark == std::string::npos) return 0;
  const char* p = name.c_str() + mark + 4;
  long tag = 0;
  while (*p >= '0' && *p <= '9' && tag < 100000) tag = tag * 10 + (*p++ - '0');
  if (tag < 1 || tag > 999) return 0;
  // The time range follows the last '_' or 'T' of the name before its
  // extension, so that an extension such as ".TS" is not mistaken for it.
  size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  size_t sep = stem.find_last_of("_T");
  if (sep == std::string::npos) return 0;
  const char* rest = name.c_str() + sep + 1;
  long start = 0, end = 0;
  int used = 0;
  // For "cam-ddd12_1000-2000.x", the tag is 12, the separator is the '_', and sscanf reads 1000
  // and 2000, leaving ".x". The result is tag 12 with firstMs 1000000 and lastMs 2000000.
  if (std::sscanf(rest, "%ld-%ld%n", &start, &end, &used) != 2) return 0;
  const char* tailText = rest + used;
  while (*tailText == ' ' || *tailText == '\t' || *tailText == '\n' || *tailText == '\r' || *tailText == '\f' ||
         *tailText == '\v')
    ++tailText;
  // Something, such as the extension, must follow the range and any whitespace; a name that ends
  // in the range is not taken.
  if (*tailText == '\0') return 0;
  // Seconds whose milliseconds, or the span between them, would not fit in
  // 64 bits are no time range.
  constexpr long kMaxSeconds = INT64_MAX / 2000;
  if (start > kMaxSeconds || start < -kMaxSeconds || end > kMaxSeconds || end < -kMaxSeconds) return 0;
  firstMs = static_cast<int64_t>(start) * 1000;
  lastMs = static_cast<int64_t>(end) * 1000;
  return static_cast<int>(tag);
}

int CMediaFileReader::open(const char* path) {
  // Header, tail, chunk positions and error are cleared first, so nothing of a previous file
  // survives a failed open.
  close();
  std::memset(&m_header, 0, sizeof(m_header));
  std::memset(&m_tail, 0, sizeof(m_tail));
  m_firstChunk = Located();
  m_lastChunk = Located();
  m_fileSize = 0;
  m_readError = 0;
  if (!path) return kMediaCannotOpen;

  int64_t first = 0, last = 0;
  // An encoded name is never opened on disk. Header and tail come from the name, and the negative
  // tag is returned, which extractMediaInfo still counts as success.
  if (int tag = parseEncodedName(path, first, last)) {
    m_header.decoderTag = tag;
    m_tail.header = MediaChunkHeader{kChunkTail, 16, last, 0};
    m_tail.firstTimestamp = first;
    m_tail.lastTimestamp = last;
    return -tag;
  }

  m_path = path;
  m_file = std::fopen(path, "rb");
  if (!m_file) {
    m_readError = errno;
    return kMediaCannotOpen;
  }
  // The size is taken once here; read checks the live size through currentSize only when a chunk
  // seems to run past it.
  FileSeek(m_file, 0, SEEK_END);
  m_fileSize = FileTell(m_file);
  if (m_fileSize < kMediaFileHeaderSize) {
    close();
    return kMediaBadFile;
  }
  FileSeek(m_file, 0);
  uint8_t hdr[kMediaFileHeaderSize];
  if (readBytes(hdr, sizeof(hdr)) != sizeof(hdr)) {
    close();
    return kMediaShortHeader;
  }
  DecodeMediaFileHeader(hdr, m_header);
  if (std::memcmp(m_header.magic, "UMF", 3) != 0 || m_header.version != 1) {
    close();
    return kMediaBadFile;
  }

  bool haveTail = false;
  // The tail is looked for only in the file's last kMediaFileTailSize bytes, and it is accepted
  // only when its type and length match.
  if (m_fileSize >= kMediaFileHeaderSize + kMediaFileTailSize && FileSeek(m_file, m_fileSize - kMediaFileTailSize)) {
    uint8_t tail[kMediaFileTailSize];
    if (readBytes(tail, sizeof(tail)) == sizeof(tail)) {
      MediaChunkHeader th;
      DecodeMediaChunkHeader(tail, th);
      if (th.type == kChunkTail && th.length == 16) {
        m_tail.header = th;
        m_tail.firstTimestamp = static_cast<int64_t>(vyx::ReadLE64(tail + 20));
        m_tail.lastTimestamp = static_cast<int64_t>(vyx::ReadLE64(tail + 28));
        haveTail = true;
      }
    }
  }
  // Reading starts right after the header. scan and findLastChunk each restore this position, so
  // read begins at the first chunk.
  FileSeek(m_file, kMediaFileHeaderSize);

  if (!haveTail) {
    // A file without a tail (a recording cut short) gets one made up at
    // read time from the first chunk after the header and the last complete
    // chunk of the file, so its duration is its real length and never
    // negative. Nothing is written back.
    scan(kMediaFileHeaderSize, m_firstChunk);
    findLastChunk(m_lastChunk);
    // A first chunk stamped 5000 and a last whole chunk stamped 3000 give a made-up range of 5000
    // to 5000, so the range is never negative.
    const int64_t firstTs = m_firstChunk.offset >= 0 ? m_firstChunk.header.timestamp : 0;
    int64_t lastTs = m_lastChunk.offset >= 0 ? m_lastChunk.header.timestamp : firstTs;
    if (lastTs < firstTs) lastTs = firstTs;
    m_tail.header = MediaChunkHeader{kChunkTail, 16, lastTs, 0};
    m_tail.firstTimestamp = firstTs;
    m_tail.lastTimestamp = lastTs;
  }
  // A tail or a last chunk that could not be read leaves the tail made up;
  // the reads of the chunks tell of a disk gone.
  m_readError = 0;
  return kMediaOk;
}

void CMediaFileReader::close() {
  if (m_file) {
    std::fclose(m_file);
    m_file = nullptr;
  }
}

namespace {
// What the scan takes for a chunk header: a type of 1 to 81 in a first byte
// that is not 0, a length that is not negative, a reserved field of 0.
bool LooksLikeChunk(const uint8_t* p, MediaChunkHeader& h) {
  // The type's upper three bytes must be 0 and its first byte non-zero, so only types 1 to 255
  // reach the range check.
  if (p[0] == 0 || p[1] != 0 || p[2] != 0 || p[3] != 0) return false;
  DecodeMediaChunkHeader(p, h);
  return h.type >= 1 && h.type <= kChunkTail && h.length >= 0 && h.reserved == 0;
}
}  // namespace

bool CMediaFileReader::findLastChunk(Located& out) {
  out = Located();
  // From the first chunk found in the last MiB (right after the header in a
  // smaller file), chunk by chunk to the last one that the file holds whole.
  int64_t from = m_fileSize > kLastWindow ? m_fileSize - kLastWindow : kMediaFileHeaderSize;
  if (from < kMediaFileHeaderSize) from = kMediaFileHeaderSize;
  Located at;
  if (!scan(from, at)) return false;
  const int64_t saved = FileTell(m_file);
  for (;;) {
    // A chunk becomes the last one once its payload ends inside the file. From there the walk
    // follows lengths rather than scanning, and it stops at the first next header that would run
    // past the end or fails LooksLikeChunk.
    const int64_t end = at.offset + kMediaChunkHeaderSize + at.header.length;
    if (end > m_fileSize) break;
    out = at;
    uint8_t raw[kMediaChunkHeaderSize];
    MediaChunkHeader next;
    if (end + kMediaChunkHeaderSize > m_fileSize || !FileSeek(m_file, end) ||
        readBytes(raw, sizeof raw) != sizeof raw || !LooksLikeChunk(raw, next))
      break;
    at.offset = end;
    at.header = next;
  }
  // Restores the read position, so open continues right after the header.
  FileSeek(m_file, saved);
  return out.offset >= 0;
}

bool CMediaFileReader::scan(int64_t from, Located& out) {
  out = Located();
  if (!m_file) return false;
  // Up to 5 MiB from the offset; a small file needs no more than it holds.
  int64_t left = m_fileSize - from;
  if (from < 0 || left < kMediaChunkHeaderSize) return false;
  size_t want = static_cast<size_t>(left < kScanWindow ? left : kScanWindow);
  if (!m_scan.reserve(want)) return false;
  int64_t saved = FileTell(m_file);
  bool found = false;
  if (FileSeek(m_file, from)) {
    uint8_t* p = m_scan.writePtr();
    size_t n = readBytes(p, want);
    // A start is tried only while 23 bytes remain from it, so a header starting in the last 22
    // bytes read is not taken.
    for (size_t i = 0; i + kMediaChunkHeaderSize <= n && n >= 23 && i <= n - 23; ++i) {
      MediaChunkHeader h;
      if (!LooksLikeChunk(p + i, h)) continue;
      out.offset = from + static_cast<int64_t>(i);
      out.header = h;
      found = true;
      break;
    }
  }
  // The position is restored whether or not a header was found; setPos seeks to the result itself.
  FileSeek(m_file, saved);
  return found;
}

int64_t CMediaFileReader::currentSize() {
  struct stat st;
  // fstat sees a file that is still growing; without it, the size taken at open is used.
  if (m_file && fstat(fileno(m_file), &st) == 0) return static_cast<int64_t>(st.st_size);
  return m_fileSize;
}

size_t CMediaFileReader::readBytes(void* buf, size_t n) {
  if (n == 0) return 0;
  // An injected fault counts as reading nothing and sets the read error without moving the file
  // position.
  if (const int err = InjectedFault(m_path, m_file, n)) {
    m_readError = err;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    got += std::fread(out + got, 1, n - got, m_file);
    // All read, or the end of the file: no error.
    if (got == n || !std::ferror(m_file)) break;
    const int err = errno;
    std::clearerr(m_file);
    // An interrupted read is retried for the bytes still missing. Other errors keep what was read
    // and record errno, or EIO when errno is 0.
    if (err == EINTR) continue;
    m_readError = err != 0 ? err : EIO;
    break;
  }
  return got;
}

int CMediaFileReader::read(unsigned char* buf, int size, MediaChunkHeader& hdr) {
  // Cleared on each call, so the read error tells only of this read.
  m_readError = 0;
  if (!m_file) return kMediaEndOfFile;
  int64_t start = FileTell(m_file);
  uint8_t raw[kMediaChunkHeaderSize];
  size_t got = readBytes(raw, sizeof(raw));
  if (got != sizeof(raw)) {
    FileSeek(m_file, start);
    return kMediaEndOfFile;
  }
  DecodeMediaChunkHeader(raw, hdr);
  int64_t payloadAt = start + kMediaChunkHeaderSize;
  // A length that is negative or runs past the end of the file is not a
  // chunk we can hand out: the file ends here.
  if (hdr.length < 0 || (payloadAt + hdr.length > m_fileSize && payloadAt + hdr.length > currentSize())) {
    FileSeek(m_file, start);
    return kMediaEndOfFile;
  }
  // A buffer that is too small leaves the position at the chunk's start. hdr already holds the
  // length, so the caller can retry with a buffer of hdr.length bytes.
  if (size < hdr.length || (!buf && hdr.length > 0)) {
    FileSeek(m_file, start);
    return kMediaReadBuffer;
  }
  if (hdr.length > 0 && readBytes(buf, static_cast<size_t>(hdr.length)) != static_cast<size_t>(hdr.length)) {
    FileSeek(m_file, start);
    return kMediaEndOfFile;
  }
  return kMediaOk;
}

bool CMediaFileReader::lookaside(MediaChunkHeader& hdr) {
  m_readError = 0;
  if (!m_file) return false;
  int64_t start = FileTell(m_file);
  uint8_t raw[kMediaChunkHeaderSize];
  size_t got = readBytes(raw, sizeof(raw));
  // The position is restored before the result is checked, so the next read sees the same header.
  FileSeek(m_file, start);
  if (got != sizeof(raw)) return false;
  DecodeMediaChunkHeader(raw, hdr);
  return true;
}

double CMediaFileReader::getPos() const {
  if (!m_file || m_fileSize <= 0) return 0.0;
  // A fraction of the size taken at open, so on a growing file it can pass 1.
  return static_cast<double>(FileTell(m_file)) / static_cast<double>(m_fileSize);
}

bool CMediaFileReader::setPos(double pos) {
  m_readError = 0;
  if (!m_file) return false;
  if (pos <= 0.0) return FileSeek(m_file, kMediaFileHeaderSize);
  // Positions of 1 and above go to the end of the file, where read reports end of file.
  if (pos >= 1.0) return FileSeek(m_file, 0, SEEK_END);
  Located at;
  // Chunks begin behind the header: header bytes that look like a chunk are none.
  int64_t from = static_cast<int64_t>(pos * static_cast<double>(m_fileSize));
  if (from < kMediaFileHeaderSize) from = kMediaFileHeaderSize;
  if (scan(from, at)) return FileSeek(m_file, at.offset);
  return FileSeek(m_file, 0, SEEK_END);
}

bool CMediaFileReader::extractMediaInfo(const char* path, MediaFileHeader& header, MediaFileTail& tail) {
  CMediaFileReader reader;
  // Only results above 0 are taken as failure, so the negative tag of an encoded name also yields
  // a header and tail.
  if (reader.open(path) > 0) return false;
  header = reader.m_header;
  tail = reader.m_tail;
  reader.close();
  return true;
}

// ---------------------------------------------------------------------------
// Exported facades

MediaFileWriter::MediaFileWriter() : m_impl(new CMediaFileWriter) {}
// Each facade owns the implementation object made in its constructor and deletes it here.
MediaFileWriter::~MediaFileWriter() { delete m_impl; }
bool MediaFileWriter::open(const char* path) { return m_impl->open(path); }
void MediaFileWriter::close() { m_impl->close(); }
bool MediaFileWriter::isOpen() const { return m_impl->isOpen(); }
bool MediaFileWriter::writeHeader(MediaFileHeader& header) { return m_impl->writeHeader(header); }
bool MediaFileWriter::writeData(const char* buf, int len, int type) { return m_impl->writeData(buf, len, type); }
bool MediaFileWriter::writeData(const char* buf, int len, int type, int64_t ts) {
  return m_impl->writeData(buf, len, type, ts);
}
bool MediaFileWriter::writeTail() { return m_impl->writeTail(); }
bool MediaFileWriter::setCapcity(int mib) { return m_impl->setCapcity(mib); }
int64_t MediaFileWriter::getTimeStamp() { return CMediaFileWriter::getTimeStamp(); }
void MediaFileWriter::initFileHeader(MediaFileHeader& header, int tag, bool flag) {
  CMediaFileWriter::initFileHeader(header, tag, flag);
}

MediaFileReader::MediaFileReader() : m_impl(new CMediaFileReader) {}
MediaFileReader::~MediaFileReader() { delete m_impl; }
int MediaFileReader::open(const char* path) { return m_impl->open(path); }
void MediaFileReader::close() { m_impl->close(); }
bool MediaFileReader::isOpen() const { return m_impl->isOpen(); }
const MediaFileHeader& MediaFileReader::getFileHeader() const { return m_impl->header(); }
const MediaFileTail& MediaFileReader::getFileTail() const { return m_impl->tail(); }
int MediaFileReader::getDecoderTag() const { return m_impl->getDecoderTag(); }
int MediaFileReader::read(unsigned char* buf, int size, MediaChunkHeader& header) {
  return m_impl->read(buf, size, header);
}
bool MediaFileReader::lookaside(MediaChunkHeader& header) { return m_impl->lookaside(header); }
int MediaFileReader::getReadError() const { return m_impl->readError(); }
int64_t MediaFileReader::getFileSize() const { return m_impl->getFileSize(); }
int64_t MediaFileReader::getDuration() const { return m_impl->getDuration(); }
double MediaFileReader::getPos() const { return m_impl->getPos(); }
bool MediaFileReader::setPos(double pos) { return m_impl->setPos(pos); }
bool MediaFileReader::extractMediaInfo(const char* path, MediaFileHeader& header, MediaFileTail& tail) {
  return CMediaFileReader::extractMediaInfo(path, header, tail);
}
