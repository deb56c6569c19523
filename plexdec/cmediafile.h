#pragma once
// The .nvm writer and reader behind the exported facades.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plexdec/mediafile.h"
#include "platform/base/export.h"
#include "common/comn/tthread.h"

class CMediaFileWriter {
 public:
  CMediaFileWriter();
  ~CMediaFileWriter();
  CMediaFileWriter(const CMediaFileWriter&) = delete;
  CMediaFileWriter& operator=(const CMediaFileWriter&) = delete;

  bool open(const char* path);
  void close();
  bool isOpen() const { return m_file != nullptr; }
  bool writeHeader(MediaFileHeader& header);
  bool writeData(const char* buf, int len, int type);
  bool writeData(const char* buf, int len, int type, int64_t timestamp);
  bool writeTail();
  bool setCapcity(int mib);
  const std::string& path() const { return m_path; }

  static int64_t getTimeStamp();
  static void initFileHeader(MediaFileHeader& header, int tag, bool flag);
  // The name the next roll-over writes after `path`, or "" when `path` has no
  // extension to number before.
  VYX_EXPORT static std::string rollOverPath(const std::string& path);

 private:
  bool writeChunk(const char* buf, int len, int type, int64_t ts);
  void rollOver();

  FILE* m_file = nullptr;
  int64_t m_first = 0;
  int64_t m_last = 0;
  int64_t m_capacity = -1;
  int64_t m_written = 0;
  bool m_tailWritten = false;
  bool m_haveHeader = false;
  uint8_t m_header[kMediaFileHeaderSize] = {};
  // The last stream header (chunk type 32) written, repeated at the start of
  // every rolled file so that each file plays on its own.
  std::vector<char> m_streamHeader;
  int64_t m_streamHeaderTs = 0;
  bool m_haveStreamHeader = false;
  std::string m_path;
};

class CMediaFileReader {
 public:
  CMediaFileReader();
  ~CMediaFileReader();
  CMediaFileReader(const CMediaFileReader&) = delete;
  CMediaFileReader& operator=(const CMediaFileReader&) = delete;

  int open(const char* path);
  void close();
  bool isOpen() const { return m_file != nullptr; }
  const MediaFileHeader& header() const { return m_header; }
  const MediaFileTail& tail() const { return m_tail; }
  int getDecoderTag() const { return m_header.decoderTag; }
  int read(unsigned char* buf, int size, MediaChunkHeader& hdr);
  bool lookaside(MediaChunkHeader& hdr);
  // The errno of a read that failed in the last open, read, lookaside or
  // setPos; 0 when none failed (meeting the end of the file is no failure).
  int readError() const { return m_readError; }
  int64_t getFileSize() const { return m_fileSize; }
  // The tail's times come from the file: a span beyond 64 bits saturates.
  int64_t getDuration() const {
    int64_t d = 0;
    if (__builtin_sub_overflow(m_tail.lastTimestamp, m_tail.firstTimestamp, &d))
      return m_tail.lastTimestamp >= 0 ? INT64_MAX : INT64_MIN;
    return d;
  }
  double getPos() const;
  bool setPos(double pos);
  static bool extractMediaInfo(const char* path, MediaFileHeader& header, MediaFileTail& tail);
  // The tag of a recording of another maker named "...-ddd<tag>..._<start>-<end>.<ext>",
  // or 0 when `path` is not such a name. Fills first and last (ms).
  static int parseEncodedName(const std::string& path, int64_t& firstMs, int64_t& lastMs);

 private:
  struct Located {
    int64_t offset = -1;
    MediaChunkHeader header{};
  };
  bool scan(int64_t from, Located& out);
  bool findLastChunk(Located& out);
  int64_t currentSize();
  // Up to `n` bytes at the file position; fewer at the end of the file, or
  // when a read failed (m_readError then tells why).
  size_t readBytes(void* buf, size_t n);

  FILE* m_file = nullptr;
  std::string m_path;
  int m_readError = 0;
  int64_t m_fileSize = 0;
  MediaFileHeader m_header{};
  MediaFileTail m_tail{};
  Located m_firstChunk;
  Located m_lastChunk;
  comn::ByteBuffer m_scan;
};
