#pragma once
// Builds .nvm media files byte by byte from their layout, independently of the
// project's writer, and takes them apart again, so that tests can check the
// writer and the reader against the layout itself.
//
// File header (740 bytes): "UMF", version u8, flags i32, 40 reserved bytes,
// creation time i64 ms, decoder tag i32, code char[24], on-screen text
// char[640], on-screen flag u8, 15 reserved bytes.
// Chunk header (20 bytes): type i32, length i32, timestamp i64 ms, reserved i32.
// Tail (36 bytes): chunk header {81, 16, last, 0}, first i64, last i64.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyx::testing::nvm {

struct Chunk {
  int32_t type = 0;
  std::vector<uint8_t> payload;
  int64_t timestamp = 0;
  // When set, written as the length field in place of the payload's size.
  std::optional<int32_t> lengthField;
  int32_t reserved = 0;
};

struct FileSpec {
  std::string magic = "UMF";
  uint8_t version = 1;
  int32_t flags = 1;
  int64_t created = 1700000000000;
  int32_t tag = 98;
  std::string code;
  std::string osdText;
  uint8_t osdEnabled = 0;
  std::vector<Chunk> chunks;
  bool withTail = true;
  // Tail timestamps; computed from the chunks of types 25 and 33..36 when unset.
  std::optional<int64_t> tailFirst;
  std::optional<int64_t> tailLast;
};

std::vector<uint8_t> HeaderBytes(const FileSpec& spec);
std::vector<uint8_t> ChunkBytes(const Chunk& chunk);
std::vector<uint8_t> TailBytes(int64_t first, int64_t last);
std::vector<uint8_t> Build(const FileSpec& spec);
bool WriteFile(const std::string& path, const FileSpec& spec);

// A detection-box payload: hidden flag, reserved, left, right, top, bottom.
std::vector<uint8_t> BoxPayload(int32_t hidden, int32_t left, int32_t right, int32_t top, int32_t bottom);
// Payload bytes 0, 1, 2, ... of the given size, offset by `seed`.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0);

struct Parsed {
  bool ok = false;
  std::string error;
  std::string magic;
  uint8_t version = 0;
  int32_t flags = 0;
  int64_t created = 0;
  int32_t tag = 0;
  std::string code;
  std::string osdText;
  uint8_t osdEnabled = 0;
  std::vector<Chunk> chunks;  // every chunk after the header but the tail
  bool hasTail = false;
  int64_t tailTimestamp = 0;
  int64_t tailFirst = 0;
  int64_t tailLast = 0;
};

// Walks a file written by anyone: header, chunks back to back, tail last.
Parsed Parse(const std::vector<uint8_t>& bytes);

}  // namespace vyx::testing::nvm
