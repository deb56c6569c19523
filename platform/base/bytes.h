/*
 * Reads and writes fixed-width little-endian integers whatever the host's byte order. ByteReader
 * walks a borrowed byte range with a cursor and a sticky failure flag. Once any read or seek runs
 * past the end, every later call returns zero or false and remaining() reports 0, so a parser can
 * read all its fields and check ok() once. ByteWriter appends the same encodings to a caller's
 * vector.
 */
#pragma once
// Little-endian field access for byte layouts read from files and the network.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vyx {

// Both bytes are promoted to int before the shift; 0x34 then 0x12 give 0x1234.
inline uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ReadLE64(const uint8_t* p) {
  // The low half comes from p[0..3] and the high half from p[4..7].
  return static_cast<uint64_t>(ReadLE32(p)) | (static_cast<uint64_t>(ReadLE32(p + 4)) << 32);
}
inline void WriteLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A bounds-checked little-endian reader over a byte range. Every read past the
// end sets the failure flag and yields zeros, so a parser checks ok() once.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  // Seeking exactly to size_ is allowed and leaves nothing to read. A later valid seek moves the
  // cursor but does not clear the failure flag.
  void seek(size_t pos) {
    if (pos > size_) ok_ = false;
    else pos_ = pos;
  }
  bool skip(size_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }
  uint8_t u8() { return need(1) ? data_[pos_++] : 0; }
  uint16_t u16() {
    if (!need(2)) return 0;
    uint16_t v = ReadLE16(data_ + pos_);
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = ReadLE32(data_ + pos_);
    pos_ += 4;
    return v;
  }
  uint64_t u64() {
    if (!need(8)) return 0;
    uint64_t v = ReadLE64(data_ + pos_);
    pos_ += 8;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  int64_t i64() { return static_cast<int64_t>(u64()); }
  bool bytes(void* out, size_t n) {
    if (!need(n)) return false;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  const uint8_t* current() const { return data_ + pos_; }

 private:
  // Compares n with the bytes left rather than computing pos_ + n, so a huge n cannot wrap around.
  // With size 6 and pos 4, a u32 needs 4 > 2, so it fails and pos stays 4.
  bool need(size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Appends little-endian fields to a byte vector.
class ByteWriter {
 public:
  // The writer keeps only a reference, so the vector must outlive it.
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    uint8_t b[2];
    WriteLE16(b, v);
    out_.insert(out_.end(), b, b + 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4];
    WriteLE32(b, v);
    out_.insert(out_.end(), b, b + 4);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    WriteLE64(b, v);
    out_.insert(out_.end(), b, b + 8);
  }
  // Two's complement: -1 is written as FF FF FF FF.
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace vyx
