#pragma once
// Requests of the framework's remote record-file protocol (magic QVSU,
// default port 6008). Every reply field that says how many bytes follow is
// checked before anything is read into a buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/framework/qvsocket.h"
#include "adapters/framework/qvvideo.h"

namespace qv {

constexpr int32_t kMagicQVSU = QVFourCC('Q', 'V', 'S', 'U');
constexpr int32_t kMagicQVRE = QVFourCC('Q', 'V', 'R', 'E');
constexpr int32_t kMagicQVSC = QVFourCC('Q', 'V', 'S', 'C');
constexpr int32_t kMagicQVPR = QVFourCC('Q', 'V', 'P', 'R');
constexpr int kRecordFilePort = 6008;
constexpr int kProxyPort = 6009;

enum QvsuCommand : int32_t {
  kQvsuSearch = 3,
  kQvsuQuery = 5,
  kQvsuOpen = 0xFF00,
  kQvsuRead = 0xFF01,
  kQvsuFind = 0xFF02,
};

// Opens a file on the server: its size (the server's answer as it stands).
int64_t QvsuOpen(CQVSimpleSocket& s, const std::string& path);
// Reads up to `len` bytes at `offset` into `out`: the count the server sent.
// A count below 0 or above `len` is a protocol error (exception).
int32_t QvsuRead(CQVSimpleSocket& s, int64_t offset, int32_t len, uint8_t* out);
// Position of `pattern` at or after `start`, or -1.
int64_t QvsuFind(CQVSimpleSocket& s, int64_t start, const uint8_t* pattern, int32_t len);
// Command 3: records of one day (times are local calendar times built from
// year, month, day and the reply's hours, minutes and seconds).
std::vector<CQVVideoRecord> QvsuSearch(CQVSimpleSocket& s, const std::string& text, int year, int month, int day, int a,
                                       int b, int32_t decoderLimit = 1 << 16);
int32_t QvsuQuery(CQVSimpleSocket& s, const std::string& text, int a, int b, int c);

// "532 bytes", "1.30 KB", "12.5 MB", "100 GB": three significant digits.
std::string FormatByteSize(int64_t bytes);

}  // namespace qv
