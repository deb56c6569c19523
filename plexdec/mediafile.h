#pragma once
// The .nvm media file: a 740-byte file header, timed chunks (a 20-byte chunk
// header and its payload) and a 36-byte tail. The records below are the
// in-memory forms; on disk every field is little-endian and is read and
// written field by field.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/export.h"

constexpr int kMediaFileHeaderSize = 740;
constexpr int kMediaChunkHeaderSize = 20;
constexpr int kMediaFileTailSize = 36;

// Chunk types with a meaning in the container itself.
constexpr int kChunkStreamHeader = 32;
constexpr int kChunkDetectionBox = 80;
constexpr int kChunkTail = 81;

// Reader results.
constexpr int kMediaOk = 0;
constexpr int kMediaReadBuffer = 8;     // the caller's buffer is too small
constexpr int kMediaBadFile = 11;       // shorter than a header, bad magic or version
constexpr int kMediaShortHeader = 5;    // the header could not be read whole
constexpr int kMediaEndOfFile = 38;     // no further complete chunk
constexpr int kMediaCannotOpen = 1168;  // the file cannot be opened

struct MediaFileHeader {
  char magic[3];
  uint8_t version;
  int32_t flags;
  uint8_t reserved1[40];
  int64_t createTime;
  int32_t decoderTag;
  char code[24];
  char osdText[640];
  uint8_t osdEnabled;
  uint8_t reserved2[15];
};

struct MediaChunkHeader {
  int32_t type;
  int32_t length;
  int64_t timestamp;
  int32_t reserved;
};

struct MediaFileTail {
  MediaChunkHeader header;
  int64_t firstTimestamp;
  int64_t lastTimestamp;
};

// Field-by-field conversion between the records and their bytes.
VYX_EXPORT void EncodeMediaFileHeader(const MediaFileHeader& h, uint8_t out[kMediaFileHeaderSize]);
VYX_EXPORT void DecodeMediaFileHeader(const uint8_t in[kMediaFileHeaderSize], MediaFileHeader& h);
VYX_EXPORT void EncodeMediaChunkHeader(const MediaChunkHeader& h, uint8_t out[kMediaChunkHeaderSize]);
VYX_EXPORT void DecodeMediaChunkHeader(const uint8_t in[kMediaChunkHeaderSize], MediaChunkHeader& h);

class CMediaFileWriter;
class CMediaFileReader;

// A check every read of a media file reader asks first (tests, process-wide):
// an errno makes the read fail with it, as a disk that went away would; 0
// lets it through. An empty function removes it.
using MediaReadFault = std::function<int(const std::string& path, uint64_t offset, size_t n)>;
VYX_EXPORT void SetMediaReadFault(MediaReadFault fault);

class VYX_EXPORT MediaFileWriter {
 public:
  MediaFileWriter();
  ~MediaFileWriter();
  MediaFileWriter(const MediaFileWriter&) = delete;
  MediaFileWriter& operator=(const MediaFileWriter&) = delete;

  bool open(const char* path);
  void close();
  bool isOpen() const;
  bool writeHeader(MediaFileHeader& header);
  bool writeData(const char* buf, int len, int type);
  bool writeData(const char* buf, int len, int type, int64_t timestamp);
  bool writeTail();
  // Roll over into a numbered file whenever `mib` MiB of payload were written
  // (10 MiB at least).
  bool setCapcity(int mib);
  static int64_t getTimeStamp();
  static void initFileHeader(MediaFileHeader& header, int tag, bool flag);

 private:
  CMediaFileWriter* m_impl;
};

class VYX_EXPORT MediaFileReader {
 public:
  MediaFileReader();
  ~MediaFileReader();
  MediaFileReader(const MediaFileReader&) = delete;
  MediaFileReader& operator=(const MediaFileReader&) = delete;

  // 0, or one of the reader results above; a negative result is a recording
  // of another maker whose name gives the plug-in tag (-result) and the time
  // range (no file is opened).
  int open(const char* path);
  void close();
  bool isOpen() const;
  const MediaFileHeader& getFileHeader() const;
  const MediaFileTail& getFileTail() const;
  int getDecoderTag() const;
  int read(unsigned char* buf, int size, MediaChunkHeader& header);
  bool lookaside(MediaChunkHeader& header);
  // After `read` returned kMediaEndOfFile, `lookaside` false or `open` a
  // result above 0: the errno of the read that failed (EIO, ENOTCONN: a disk
  // gone), or 0 when the file only ended there (a last chunk cut off
  // included) or holds no media file.
  int getReadError() const;
  int64_t getFileSize() const;
  int64_t getDuration() const;
  double getPos() const;
  bool setPos(double pos);
  static bool extractMediaInfo(const char* path, MediaFileHeader& header, MediaFileTail& tail);

 private:
  CMediaFileReader* m_impl;
};
