/*
 * Writes the .nvm layout with little-endian put helpers and reads it back with matching get
 * helpers. Build concatenates HeaderBytes, then ChunkBytes for each chunk in order, and then
 * TailBytes when the spec asks for a tail. By default the tail's first and last times are the
 * timestamps of the first and last chunks of type 25 or 33..36. Parse reverses this: it reads the
 * fixed 740-byte header, then walks 20-byte chunk headers. It stops with an error on a partial
 * header or a length running past the end, and treats a type-81, 16-byte chunk as the tail only
 * when that chunk ends the file.
 */
#include "testing/nvm/nvmgen.h"

#include <cstdio>
#include <cstring>

namespace vyx::testing::nvm {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Writes exactly `field` bytes: longer text is cut and shorter text is zero padded, so a string
// that fills the field has no terminator.
void PutText(std::vector<uint8_t>& out, const std::string& s, size_t field) {
  for (size_t i = 0; i < field; ++i) out.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}
// p[3] is widened before the 24-bit shift so that a byte of 0x80 or more does not shift into the
// sign bit of int.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }
// Stops at the first zero or at the field's end, so a field with no terminator yields all `field`
// characters.
std::string GetText(const uint8_t* p, size_t field) {
  size_t n = 0;
  while (n < field && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// Offsets: magic 0..2, version 3, flags 4, reserved 8..47, created 48, tag 56, code 60, text 84,
// flag 724, reserved 725..739; Parse reads the same offsets.
std::vector<uint8_t> HeaderBytes(const FileSpec& s) {
  std::vector<uint8_t> out;
  PutText(out, s.magic, 3);
  out.push_back(s.version);
  Put32(out, static_cast<uint32_t>(s.flags));
  out.insert(out.end(), 40, 0);
  Put64(out, static_cast<uint64_t>(s.created));
  Put32(out, static_cast<uint32_t>(s.tag));
  PutText(out, s.code, 24);
  PutText(out, s.osdText, 640);
  out.push_back(s.osdEnabled);
  out.insert(out.end(), 15, 0);
  return out;  // 740 bytes
}

std::vector<uint8_t> ChunkBytes(const Chunk& c) {
  std::vector<uint8_t> out;
  Put32(out, static_cast<uint32_t>(c.type));
  // A set lengthField replaces the real size so that tests can write a length that disagrees with
  // the payload; the payload bytes are still appended in full.
  Put32(out, static_cast<uint32_t>(c.lengthField ? *c.lengthField : static_cast<int32_t>(c.payload.size())));
  Put64(out, static_cast<uint64_t>(c.timestamp));
  Put32(out, static_cast<uint32_t>(c.reserved));
  out.insert(out.end(), c.payload.begin(), c.payload.end());
  return out;
}

// The tail is itself a chunk header of type 81 and length 16, stamped with `last`, followed by a
// 16-byte payload.
std::vector<uint8_t> TailBytes(int64_t first, int64_t last) {
  std::vector<uint8_t> out;
  Put32(out, 81);
  Put32(out, 16);
  Put64(out, static_cast<uint64_t>(last));
  Put32(out, 0);
  Put64(out, static_cast<uint64_t>(first));
  Put64(out, static_cast<uint64_t>(last));
  return out;
}

std::vector<uint8_t> Build(const FileSpec& s) {
  std::vector<uint8_t> out = HeaderBytes(s);
  int64_t first = 0, last = 0;
  for (const Chunk& c : s.chunks) {
    std::vector<uint8_t> b = ChunkBytes(c);
    out.insert(out.end(), b.begin(), b.end());
    // first == 0 means "not yet set", so a counted chunk stamped 0 leaves it unset and the next
    // counted chunk supplies `first`.
    if (c.type == 25 || (c.type >= 33 && c.type <= 36)) {
      if (first == 0) first = c.timestamp;
      last = c.timestamp;
    }
  }
  if (s.withTail) {
    // Explicit tailFirst or tailLast replace the computed values, so a tail can disagree with the
    // chunks.
    std::vector<uint8_t> t = TailBytes(s.tailFirst.value_or(first), s.tailLast.value_or(last));
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

bool WriteFile(const std::string& path, const FileSpec& spec) {
  std::vector<uint8_t> bytes = Build(spec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked too because buffered bytes are flushed there; a failure in either step
  // returns false.
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> BoxPayload(int32_t hidden, int32_t left, int32_t right, int32_t top, int32_t bottom) {
  std::vector<uint8_t> out;
  // Six i32 values, 24 bytes, the second always zero.
  for (int32_t v : {hidden, 0, left, right, top, bottom}) Put32(out, static_cast<uint32_t>(v));
  return out;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  // Values wrap modulo 256: size 300 with seed 10 gives 10..255, then 0, 1, ...
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i + seed);
  return out;
}

Parsed Parse(const std::vector<uint8_t>& b) {
  Parsed p;
  if (b.size() < 740) {
    p.error = "shorter than a header";
    return p;
  }
  const uint8_t* d = b.data();
  // The magic is taken as 3 raw bytes and is not cut at a zero, unlike code and osdText.
  p.magic = std::string(reinterpret_cast<const char*>(d), 3);
  p.version = d[3];
  p.flags = static_cast<int32_t>(Get32(d + 4));
  p.created = static_cast<int64_t>(Get64(d + 48));
  p.tag = static_cast<int32_t>(Get32(d + 56));
  p.code = GetText(d + 60, 24);
  p.osdText = GetText(d + 84, 640);
  p.osdEnabled = d[724];
  size_t pos = 740;
  while (pos < b.size()) {
    // Fewer than 20 bytes left is an error naming the offset; chunks parsed so far stay in
    // p.chunks, but ok stays false.
    if (b.size() - pos < 20) {
      p.error = "partial chunk header at " + std::to_string(pos);
      return p;
    }
    Chunk c;
    c.type = static_cast<int32_t>(Get32(d + pos));
    int32_t len = static_cast<int32_t>(Get32(d + pos + 4));
    c.timestamp = static_cast<int64_t>(Get64(d + pos + 8));
    c.reserved = static_cast<int32_t>(Get32(d + pos + 16));
    // The length is compared with the bytes left after the header, so no addition can overflow; a
    // negative length is rejected.
    if (len < 0 || static_cast<size_t>(len) > b.size() - pos - 20) {
      p.error = "bad chunk length at " + std::to_string(pos);
      return p;
    }
    c.payload.assign(d + pos + 20, d + pos + 20 + len);
    pos += 20 + static_cast<size_t>(len);
    // A type-81, 16-byte chunk that is not last is kept as an ordinary chunk.
    if (c.type == 81 && len == 16 && pos == b.size()) {
      p.hasTail = true;
      p.tailTimestamp = c.timestamp;
      p.tailFirst = static_cast<int64_t>(Get64(c.payload.data()));
      p.tailLast = static_cast<int64_t>(Get64(c.payload.data() + 8));
    } else {
      p.chunks.push_back(std::move(c));
    }
  }
  // ok is set only when the walk ends exactly at the last byte.
  p.ok = true;
  return p;
}

}  // namespace vyx::testing::nvm
