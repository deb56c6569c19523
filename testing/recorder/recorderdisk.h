#pragma once
// Builds recorder disks from their byte layouts: block files (head, block
// header, info record, frames, frame index) with real H.264 or H.265 pictures
// and A-law or voice-codec ADPCM audio frames, and index files in the table and legacy layouts.
// Bytes the format leaves uninterpreted get a known pattern (OpaqueByte) so
// that a copy can be checked byte for byte.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyx::testing::recorder {

enum class Codec { H264, H265 };

// Byte `offset` of a pattern identified by `seed`; never constant over a field.
uint8_t OpaqueByte(uint32_t seed, size_t offset);
void FillOpaque(uint8_t* p, size_t n, uint32_t seed);

// One second of encoded test pattern: `fps` pictures, the first a key frame
// carrying the parameter sets. Encoded once per parameter set and cached.
// With `noisy`, the pictures carry noise and encode large (for benchmarks).
const std::vector<std::vector<uint8_t>>& EncodedSecond(Codec codec, int width, int height, int fps, bool noisy = false);

// One 484-byte audio frame: a 4-byte voice head (240 words) and 480 A-law
// bytes of a tone, or (`noise`) of noise, in which any few samples heard tell
// which frame and sample they are.
std::vector<uint8_t> AlawFrame(uint32_t number, bool noise = false);

// Frame types of the frame header.
constexpr int32_t kKeyFrame = 0;
constexpr int32_t kVideoFrame = 1;
constexpr int32_t kAudioFrame = 2;
// A frame holding a position line (any type that is neither picture nor sound).
constexpr int32_t kPositionFrame = 3;

struct BlockSpec {
  Codec codec = Codec::H264;
  uint32_t startDisk = 0;  // disk time of the first second
  uint32_t seconds = 10;
  int width = 128;
  int height = 96;
  int fps = 4;
  bool audio = true;         // one audio frame behind each second's pictures
  bool fullAudio = false;    // with audio: as many frames as fill each second (8000 samples)
  // Where each second's sound frames are stored: behind its pictures (as
  // recorders write them), spread between them (one behind every so many
  // pictures), or ahead of them (in front of the second's key picture).
  enum class SoundPlace { After, Between, Ahead };
  SoundPlace soundPlace = SoundPlace::After;
  // How the sound frames are coded: 484-byte A-law frames (AlawFrame), or
  // packets of the voice codec's ADPCM with a state header (248 bytes, the
  // encoder's state running on from frame to frame), both 480 samples.
  enum class SoundCoding { Alaw, VoiceAdpcm };
  SoundCoding soundCoding = SoundCoding::Alaw;
  bool noisySound = false;   // A-law sound frames of noise (AlawFrame)
  bool noisy = false;        // large pictures (see EncodedSecond)
  uint32_t infoOffset = 64;  // block header position
  uint32_t firstFrameOffset = 512;
  uint32_t indexGap = 256;  // zero bytes between the frames and the index
  uint32_t indexFirst = 0;  // entry numbers in the index head: first, first + n
  uint32_t codecMark = 0;   // head word at 6 (5 for H.265 when 0 is given and the codec is H.265)
  uint32_t seed = 1;        // opaque pattern seed
  // When set: the block's own pictures in order, `fps` a second, the first
  // of each second a key frame; they replace the test pattern (`codec` then
  // only decides the default codec mark).
  const std::vector<std::vector<uint8_t>>* pictures = nullptr;
  // When nonzero: a key frame every `keyEvery` pictures instead (from the
  // first), each with an index entry timed to the second it falls in, as
  // recorders whose key frames are further apart, or off whole seconds,
  // write them. The frame types follow it; pictures that must decode are
  // given (`pictures`) encoded with the same interval.
  uint32_t keyEvery = 0;
  // With keyEvery: the first key frame is picture `firstKey`; the pictures
  // in front of it depend on the block before (a block split between two
  // key frames) and have no index entry.
  uint32_t firstKey = 0;
  // With keyEvery: an index entry also at the first picture of every second
  // that holds no key frame, as recorders that index each second write them
  // (the entry then names a picture no decoder can start from).
  bool indexEverySecond = false;
  // The picture rate the info record gives, when it is not `fps` (0): a
  // recorder that states a wrong rate.
  int infoFps = 0;
  // When nonzero: the recording pauses for `pauseSeconds` behind its second
  // `pauseAfter` (counted from 0): the later seconds' index times, and the
  // layout's entry times, lie that much later.
  uint32_t pauseAfter = 0;
  uint32_t pauseSeconds = 0;
  // With pauseSeconds: the pause comes again every `pauseEvery` seconds of
  // the recording (0: once).
  uint32_t pauseEvery = 0;
  // When set: the picture rate changes at these seconds of the recording
  // (fps before the first), rates need not be whole (12.5). Each second then
  // holds the pictures timed inside it, numbered on through the block
  // (`pictures` given: one per picture, `fps` is not their stride).
  struct RateFrom {
    uint32_t second;
    double fps;
  };
  std::vector<RateFrom> rates;
  // When set: the seconds that hold sound (sound that stops and starts
  // again), and those that hold pictures (pictures lost, sound kept).
  std::function<bool(uint32_t second)> soundIn;
  std::function<bool(uint32_t second)> picturesIn;
  // Sound frames of the second before the block stored in front of its
  // first picture: a block split between a second's pictures and its sound.
  uint32_t leadingSound = 0;
  // The block cut between its last second's pictures and that second's
  // sound (stored behind them): the sound went into the next block, which
  // starts with it (its leadingSound).
  bool lastSoundInNextBlock = false;
  // When set: one position frame behind each second's pictures, holding the
  // text given for that second's disk time.
  std::function<std::string(uint32_t diskTime)> positionLine;
};

// Where everything landed in a written block file.
struct BlockLayout {
  uint64_t fileSize = 0;
  uint32_t infoOffset = 0;
  uint32_t firstFrame = 0;
  uint32_t endOfFrames = 0;
  uint32_t indexOffset = 0;
  uint32_t indexLength = 0;
  std::vector<uint32_t> entryOffsets;  // one entry per key frame (each second's first, or keyEvery's)
  std::vector<uint32_t> entryTimes;
  std::vector<uint32_t> frameOffsets;  // every frame header
  std::vector<int32_t> frameTypes;
  // When each frame was recorded, disk µs: a picture at its time, a sound
  // frame at its place in its second's sound (480 samples, 60 ms, each).
  std::vector<int64_t> frameUs;
};

// Writes a block file; returns its layout (fileSize 0 on failure).
BlockLayout WriteBlockFile(const std::string& path, const BlockSpec& spec);

// One 100-byte index record.
struct IndexRecordSpec {
  uint32_t channel = 0;
  uint32_t partition = 1;
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t word16 = 0x16161616;
  uint32_t word20 = 0x20202020;
  uint32_t size = 0;
  uint32_t valid = 1;
  std::string text;  // raw bytes as stored (code page 936 for non-ASCII)
  std::string name;  // raw bytes, without folder and extension
};
std::vector<uint8_t> EncodeRecord(const IndexRecordSpec& rec);

// Table layout (sparse file): the header (marked with 0x8765 when `marked`),
// the table header at 1 MiB and the given records in their slots.
bool WriteTableIndex(const std::string& path, bool marked,
                     const std::vector<std::pair<uint32_t, IndexRecordSpec>>& slots);

struct LegacyRing {
  uint32_t first = 0;                    // slot of the oldest record
  std::vector<IndexRecordSpec> records;  // placed at first, first + 1, ... modulo 2048
  std::optional<uint32_t> count;         // record count written (default: records.size())
};
// Legacy layout (sparse file): channel count at 0, ring c at (c + 1) MiB.
// `channelCount` is written as given, whatever the number of rings.
bool WriteLegacyIndex(const std::string& path, uint32_t channelCount, const std::vector<LegacyRing>& rings);

// An index file of only its 48-byte header (for index-choice cases).
bool WriteIndexHeader(const std::string& path, bool marked);

// A whole disk: block files for the given blocks and a pair of index files.
struct DiskBlock {
  uint32_t channel = 0;
  uint32_t startDisk = 0;
  uint32_t seconds = 10;
  Codec codec = Codec::H264;
  std::string name;  // file name without extension; made from channel and start when empty
};

// Damage done to a written block file, as power cuts and failing disks leave it.
enum class Damage {
  None,
  CutShort,    // only the first part of the bytes stays; the head still claims every frame
  ShortHead,   // only 20 bytes stay: not even the head can be read
  BadIndex,    // an index entry points before the one ahead of it
  EmptyIndex,  // the index head holds no entry
};
// Damages the block file at `path` written with `layout`. CutShort keeps
// `keepFraction` of the bytes. False when the file cannot be rewritten.
bool DamageBlockFile(const std::string& path, const BlockLayout& layout, Damage damage, double keepFraction = 0.5);
// Frames of `layout` that lie wholly in the first `bytes` bytes.
size_t WholeFrames(const BlockLayout& layout, uint64_t bytes);
enum class DiskLayout { Table, Legacy };
struct DiskSpec {
  DiskLayout layout = DiskLayout::Table;
  uint32_t channels = 4;
  std::vector<DiskBlock> blocks;
  BlockSpec blockDefaults;  // picture size, rate and audio of every block
  // Block number -> the length its index record gives, where that differs
  // from what the file holds (0: a block of zero length, start = end).
  std::map<size_t, uint32_t> indexSeconds;
};
struct DiskResult {
  std::vector<std::string> blockPaths;
  std::vector<BlockLayout> layouts;
  bool ok = false;
};
DiskResult WriteDisk(const std::string& root, const DiskSpec& spec);

}  // namespace vyx::testing::recorder
