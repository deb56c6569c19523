// Frame layout, length rules, error codes and round trips of the voice codec.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/voice/hivoice.h"
#include "testing/sound/soundfixtures.h"

namespace {

// The HI_VOICE calls return int, so each error enum is cast once here for the EXPECT_EQ
// comparisons.
constexpr int kErrCtx = static_cast<int>(HI_ERR_VOICE_NULL_CTX);
constexpr int kErrIn = static_cast<int>(HI_ERR_VOICE_NULL_INPUT);
constexpr int kErrOut = static_cast<int>(HI_ERR_VOICE_NULL_OUTPUT);
constexpr int kErrEncMode = static_cast<int>(HI_ERR_VOICE_ENC_MODE);
constexpr int kErrDecMode = static_cast<int>(HI_ERR_VOICE_DEC_MODE);
constexpr int kErrSamples = static_cast<int>(HI_ERR_VOICE_SAMPLES);
constexpr int kErrLen = static_cast<int>(HI_ERR_VOICE_LENGTH);
constexpr int kErrType = static_cast<int>(HI_ERR_VOICE_FRAME_TYPE);

struct Ctx {
  alignas(8) uint8_t b[HI_VOICE_CTX_BYTES] = {};
  void* p() { return b; }
};

// Builds a zeroed frame: type word little-endian in bytes 0-1, word count in byte 2, byte 3 left
// zero, then 2 * words payload bytes; counts above 255 lose their high bits in the length byte.
std::vector<uint8_t> Frame(int words, uint16_t type = 0x0100) {
  std::vector<uint8_t> f(4 + 2 * words, 0);
  f[0] = static_cast<uint8_t>(type);
  f[1] = static_cast<uint8_t>(type >> 8);
  f[2] = static_cast<uint8_t>(words);
  return f;
}

// Reads bytes 2-3 as a little-endian word count, the form the encoder writes.
int WordsOf(const uint8_t* f) { return f[2] | (f[3] << 8); }

TEST(VoiceCodec, VersionText) {
  char buf[64];
  EXPECT_EQ(HI_VOICE_GetVersion(buf), 0);
  EXPECT_EQ(std::strncmp(buf, "HI_VOICE_VERSION=", 17), 0);
  // The text must start with "HI_VOICE_VERSION=" and contain the library tag somewhere after it.
  EXPECT_NE(std::strstr(buf, "_VOICELIB_V1.0.0.0"), nullptr);
  EXPECT_EQ(HI_VOICE_GetVersion(nullptr), -1);
}

TEST(VoiceCodec, ResetStoresModeAndRejectsUnknown) {
  Ctx c;
  EXPECT_EQ(HI_VOICE_EncReset(nullptr, 1), kErrCtx);
  EXPECT_EQ(HI_VOICE_DecReset(nullptr, 1), kErrCtx);
  EXPECT_EQ(HI_VOICE_EncReset(c.p(), 9), kErrEncMode);
  int16_t m;
  // Reset writes the mode into the first two context bytes before validating it, so the refused 9
  // is still there.
  std::memcpy(&m, c.b, 2);
  EXPECT_EQ(m, 9);  // stored all the same
  EXPECT_EQ(HI_VOICE_DecReset(c.p(), 8), kErrDecMode);
  // These sixteen modes are accepted by both the encoder and the decoder reset.
  for (short mode : {1, 2, 3, 4, 5, 6, 7, 35, 36, 37, 38, 39, 65, 66, 67, 68}) {
    EXPECT_EQ(HI_VOICE_EncReset(c.p(), mode), 0) << mode;
    EXPECT_EQ(HI_VOICE_DecReset(c.p(), mode), 0) << mode;
  }
}

// Argument checks run in a fixed order, context, input, output, then sample count, so each call
// here fails on exactly one argument.
TEST(VoiceCodec, EncodeChecksInOrder) {
  Ctx c;
  short pcm[482] = {};
  uint8_t frame[1024];
  HI_VOICE_EncReset(c.p(), 1);
  EXPECT_EQ(HI_VOICE_EncodeFrame(nullptr, nullptr, nullptr, 0), kErrCtx);
  EXPECT_EQ(HI_VOICE_EncodeFrame(c.p(), nullptr, nullptr, 0), kErrIn);
  EXPECT_EQ(HI_VOICE_EncodeFrame(c.p(), pcm, nullptr, 0), kErrOut);
  EXPECT_EQ(HI_VOICE_EncodeFrame(c.p(), pcm, frame, 0), kErrSamples);
  EXPECT_EQ(HI_VOICE_EncodeFrame(c.p(), pcm, frame, -3), kErrSamples);
  // Counts of 0, -3 and 482 are refused; EncodedLengths shows that 481 is accepted.
  EXPECT_EQ(HI_VOICE_EncodeFrame(c.p(), pcm, frame, 482), kErrSamples);
  HI_VOICE_EncReset(c.p(), 8);
  // With an unknown mode stored, a bad count still wins; only a valid count of 10 reaches the mode
  // check.
  EXPECT_EQ(HI_VOICE_EncodeFrame(c.p(), pcm, frame, 482), kErrSamples);  // count before mode
  EXPECT_EQ(HI_VOICE_EncodeFrame(c.p(), pcm, frame, 10), kErrEncMode);
}

TEST(VoiceCodec, DecodeChecksInOrderAndClearsCount) {
  Ctx c;
  HI_VOICE_DecReset(c.p(), 1);
  short pcm[600];
  short n = 77;
  auto f = Frame(40);
  EXPECT_EQ(HI_VOICE_DecodeFrame(nullptr, f.data(), pcm, &n), kErrCtx);
  EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), nullptr, pcm, &n), kErrIn);
  EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), f.data(), nullptr, &n), kErrOut);
  // A null count pointer is reported as an output error too.
  EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), f.data(), pcm, nullptr), kErrOut);
  // The null checks leave the count untouched; the frame-type failure below sets it to 0.
  EXPECT_EQ(n, 77);
  auto bad = Frame(40, 0x0200);
  // Type 0x0200 is refused; the encoder writes 0x0100.
  EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), bad.data(), pcm, &n), kErrType);
  EXPECT_EQ(n, 0);
  auto empty = Frame(0);
  HI_VOICE_DecReset(c.p(), 8);  // unknown mode: a zero length is found first
  EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), empty.data(), pcm, &n), kErrLen);
  EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), f.data(), pcm, &n), kErrDecMode);
  // Only the low byte of the length word counts: 0x0128 reads as 40 words.
  HI_VOICE_DecReset(c.p(), 1);
  f[3] = 1;
  EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), f.data(), pcm, &n), 0);
  // 80 samples show the decoder took 40 words, not the full word's 296.
  EXPECT_EQ(n, 80);
}

// Accepted and refused payload lengths per mode, with the samples decoded.
TEST(VoiceCodec, DecodeLengthRules) {
  struct Case {
    short mode;
    int words;
    int result;
    int samples;
  };
  // G.711 needs a multiple of 40 words, 80 samples, up to 480, so mode 66 with 60 words and mode 2
  // with 250 fail; IMA modes 3 and 35 need the 2-word header and at most 122 words, mode 35 adding
  // the header's sample; headerless 67 gives 4 samples per word, 488 from 122; G.726 takes whole
  // 80-sample groups up to 480, a group being 10, 15, 20 or 25 words at 2, 3, 4 or 5 bits.
  const Case cases[] = {
      {1, 40, 0, 80},        {1, 41, kErrLen, 0},  {1, 240, 0, 480},     {1, 200, 0, 400},      {65, 120, 0, 240},
      {2, 80, 0, 160},       {66, 60, kErrLen, 0}, {2, 250, kErrLen, 0}, {3, 1, kErrLen, 0},    {3, 2, 0, 0},
      {3, 122, 0, 480},      {3, 123, kErrLen, 0}, {35, 1, kErrLen, 0},  {35, 2, 0, 1},         {35, 122, 0, 481},
      {35, 123, kErrLen, 0}, {67, 1, 0, 4},        {67, 122, 0, 488},    {67, 123, kErrLen, 0}, {4, 10, 0, 80},
      {4, 60, 0, 480},       {4, 11, kErrLen, 0},  {4, 70, kErrLen, 0},  {36, 30, 0, 240},      {5, 15, 0, 80},
      {5, 90, 0, 480},       {5, 16, kErrLen, 0},  {37, 45, 0, 240},     {5, 93, kErrLen, 0},   {6, 20, 0, 80},
      {6, 120, 0, 480},      {38, 21, kErrLen, 0}, {6, 140, kErrLen, 0}, {7, 25, 0, 80},        {7, 150, 0, 480},
      {39, 26, kErrLen, 0},  {7, 175, kErrLen, 0}, {68, 10, 0, 80},      {68, 60, 0, 480},      {68, 12, kErrLen, 0},
      {68, 70, kErrLen, 0},
  };
  for (const Case& k : cases) {
    Ctx c;
    ASSERT_EQ(HI_VOICE_DecReset(c.p(), k.mode), 0);
    auto f = Frame(k.words);
    // 8 * 256 samples cover the largest case: a length byte of 255 words at 2 bits per code is
    // 2040 samples.
    std::vector<short> pcm(8 * 256);
    // Starting at -1 shows the decoder writes the count on success and on refusal alike.
    short n = -1;
    EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), f.data(), pcm.data(), &n), k.result)
        << "mode " << k.mode << " words " << k.words;
    EXPECT_EQ(n, k.samples) << "mode " << k.mode << " words " << k.words;
  }
}

TEST(VoiceCodec, EncodedLengths) {
  struct Case {
    short mode;
    short samples;
    int words;
  };
  // In these cases the count rounds down to whole 16-bit words: mode 1 with 481 samples gives 240,
  // mode 65 with 3 gives 1, mode 2 with 1 gives none; mode 35 with 5 puts one in the header and
  // four 4-bit codes in one word, 3 words; 2-bit mode 68 with 7 samples has only 14 bits, no word.
  const Case cases[] = {
      {1, 481, 240}, {65, 3, 1},    {2, 1, 0},      {3, 480, 122}, {3, 481, 122}, {3, 3, 2},     {35, 481, 122},
      {35, 1, 2},    {35, 5, 3},    {67, 480, 120}, {67, 3, 0},    {4, 480, 60},  {36, 481, 60}, {5, 480, 90},
      {37, 80, 15},  {6, 480, 120}, {38, 2, 0},     {7, 480, 150}, {39, 160, 50}, {68, 480, 60}, {68, 7, 0},
  };
  const auto pcm = vyx::testing::SpeechLike(481);
  for (const Case& k : cases) {
    Ctx c;
    HI_VOICE_EncReset(c.p(), k.mode);
    // The 0xEE fill lets the check below see whether the encoder touched the byte just past the
    // payload it reports.
    std::vector<uint8_t> frame(4 + 2 * 260, 0xEE);
    ASSERT_EQ(HI_VOICE_EncodeFrame(c.p(), pcm.data(), frame.data(), k.samples), 0) << k.mode;
    EXPECT_EQ(frame[0], 0x00);
    EXPECT_EQ(frame[1], 0x01);
    EXPECT_EQ(WordsOf(frame.data()), k.words) << "mode " << k.mode << " samples " << k.samples;
    EXPECT_EQ(frame[4 + 2 * k.words], 0xEE) << "wrote past the frame, mode " << k.mode;
  }
}

// Encode a signal frame by frame and decode it again.
std::vector<int16_t> RoundTrip(short mode, const std::vector<int16_t>& in, int frameSamples) {
  // Encoder and decoder each keep their own context across frames; a tail shorter than
  // frameSamples is never encoded, and each frame's decoded count decides how much is appended.
  Ctx enc, dec;
  HI_VOICE_EncReset(enc.p(), mode);
  HI_VOICE_DecReset(dec.p(), mode);
  std::vector<int16_t> out;
  uint8_t frame[4 + 2 * 260];
  // 8 * 256 matches the largest decode a 255-word frame can produce.
  short pcm[8 * 256];
  for (size_t at = 0; at + frameSamples <= in.size(); at += frameSamples) {
    EXPECT_EQ(HI_VOICE_EncodeFrame(enc.p(), in.data() + at, frame, static_cast<short>(frameSamples)), 0);
    short n = 0;
    EXPECT_EQ(HI_VOICE_DecodeFrame(dec.p(), frame, pcm, &n), 0) << "mode " << mode;
    out.insert(out.end(), pcm, pcm + n);
  }
  return out;
}

TEST(VoiceCodec, RoundTripQuality) {
  const auto speech = vyx::testing::SpeechLike(8000);
  struct Case {
    short mode;
    int frame;
    double minSnr;
  };
  // Modes 3 and 67 decode every sample of a 480-sample frame; 35 needs 481.
  const Case cases[] = {{1, 480, 25},  {2, 480, 25},  {65, 320, 25}, {66, 160, 25}, {3, 480, 12},
                        {67, 480, 12}, {4, 480, 3},   {36, 480, 3},  {5, 480, 8},   {37, 240, 8},
                        {6, 480, 15},  {38, 480, 15}, {7, 480, 20},  {39, 400, 20}, {68, 480, 3}};
  for (const Case& k : cases) {
    auto out = RoundTrip(k.mode, speech, k.frame);
    // Only whole frames come back: an input of 8000 samples in 480-sample frames would give 16
    // frames, 7680 samples.
    ASSERT_EQ(out.size(), speech.size() / k.frame * k.frame) << k.mode;
    EXPECT_GT(vyx::testing::SnrDb(speech, out), k.minSnr) << "mode " << k.mode;
  }
  // Mode 35 frames carry 481 samples; their first sample is exact.
  Ctx enc, dec;
  HI_VOICE_EncReset(enc.p(), 35);
  HI_VOICE_DecReset(dec.p(), 35);
  uint8_t frame[4 + 2 * 260];
  short pcm[600];
  short n = 0;
  ASSERT_EQ(HI_VOICE_EncodeFrame(enc.p(), speech.data() + 1000, frame, 481), 0);
  ASSERT_EQ(HI_VOICE_DecodeFrame(dec.p(), frame, pcm, &n), 0);
  ASSERT_EQ(n, 481);
  // Mode 35 carries its first sample in the header, so it comes back unchanged while the rest are
  // quantised.
  EXPECT_EQ(pcm[0], speech[1000]);
  std::vector<int16_t> want(speech.begin() + 1000, speech.begin() + 1481);
  EXPECT_GT(vyx::testing::SnrDb(want, std::vector<int16_t>(pcm, pcm + 481)), 15);
}

TEST(VoiceCodec, ImaHeaderIndexAboveTableIsRefused) {
  for (short mode : {3, 35}) {
    Ctx c;
    HI_VOICE_DecReset(c.p(), mode);
    auto f = Frame(10);
    // Byte 6 of the IMA header is the step index: 89 is refused with the length error and a zero
    // count, 88 is accepted.
    f[6] = 89;
    short pcm[64];
    short n = 5;
    EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), f.data(), pcm, &n), kErrLen) << mode;
    EXPECT_EQ(n, 0);
    f[6] = 88;
    EXPECT_EQ(HI_VOICE_DecodeFrame(c.p(), f.data(), pcm, &n), 0) << mode;
  }
}

TEST(VoiceCodec, MsbFirstDecodeLeavesTheFrameAlone) {
  const auto speech = vyx::testing::SpeechLike(480);
  for (short mode : {36, 37, 38, 39}) {
    Ctx enc, dec;
    HI_VOICE_EncReset(enc.p(), mode);
    HI_VOICE_DecReset(dec.p(), mode);
    uint8_t frame[4 + 2 * 160];
    ASSERT_EQ(HI_VOICE_EncodeFrame(enc.p(), speech.data(), frame, 480), 0);
    // Snapshot of the whole buffer, header included, before decoding.
    const std::vector<uint8_t> before(frame, frame + sizeof frame);
    short pcm[480];
    short n = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(dec.p(), frame, pcm, &n), 0);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + sizeof frame), before) << mode;
    // Decoding the same frame again in a fresh context gives the same samples.
    Ctx dec2;
    HI_VOICE_DecReset(dec2.p(), mode);
    short pcm2[480];
    ASSERT_EQ(HI_VOICE_DecodeFrame(dec2.p(), frame, pcm2, &n), 0);
    EXPECT_EQ(std::memcmp(pcm, pcm2, sizeof pcm), 0) << mode;
  }
}

struct TransCtx {
  // The transcoder has its own context size, HI_VOICE_TRANS_CTX_BYTES, separate from the codec's.
  alignas(8) uint8_t b[HI_VOICE_TRANS_CTX_BYTES] = {};
  void* p() { return b; }
};

TEST(VoiceCodec, TransCodeG711SwapsBytes) {
  const auto speech = vyx::testing::SpeechLike(160);
  for (short law : {1, 2}) {
    Ctx swapped, plain;
    // Mode 64 + law encodes the mode 65 or 66 frame, and transcoding mode 96 + law, 97 or 98, must
    // turn it byte for byte into the plain mode 1 or 2 frame.
    HI_VOICE_EncReset(swapped.p(), static_cast<short>(64 + law));
    HI_VOICE_EncReset(plain.p(), law);
    uint8_t a[4 + 160], b[4 + 160];
    HI_VOICE_EncodeFrame(swapped.p(), speech.data(), a, 160);
    HI_VOICE_EncodeFrame(plain.p(), speech.data(), b, 160);
    TransCtx t;
    ASSERT_EQ(HI_VOICE_TransCodeReset(t.p(), static_cast<short>(96 + law)), 0);
    ASSERT_EQ(HI_VOICE_TransCodeFrame(t.p(), a), 0);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << law;
  }
}

TEST(VoiceCodec, TransCodeErrors) {
  TransCtx t;
  // A 2-word frame of type 0x0100, enough to get past the argument checks.
  uint8_t f[8] = {0, 1, 2, 0};
  EXPECT_EQ(HI_VOICE_TransCodeReset(nullptr, 97), static_cast<int>(HI_ERR_VOICE_TRANS_CTX));
  EXPECT_EQ(HI_VOICE_TransCodeReset(t.p(), 96), static_cast<int>(HI_ERR_VOICE_TRANS_MODE));
  // 96 and 101 are refused on either side of modes 97 to 100, the ones these tests use.
  EXPECT_EQ(HI_VOICE_TransCodeReset(t.p(), 101), static_cast<int>(HI_ERR_VOICE_TRANS_MODE));
  EXPECT_EQ(HI_VOICE_TransCodeFrame(nullptr, f), static_cast<int>(HI_ERR_VOICE_TRANS_CTX));
  EXPECT_EQ(HI_VOICE_TransCodeFrame(t.p(), nullptr), kErrIn);
  // The codec's reset writes mode 5 into the start of the transcoding buffer, leaving a mode
  // TransCodeFrame refuses.
  HI_VOICE_EncReset(t.p(), 5);
  EXPECT_EQ(HI_VOICE_TransCodeFrame(t.p(), f), static_cast<int>(HI_ERR_VOICE_TRANS_MODE));
}

TEST(VoiceCodec, TransCodeWordPackedToG726) {
  // 68 -> 4 keeps the code count: the result equals a direct mode-4 encode of
  // what the mode-68 frame decodes to.
  const auto speech = vyx::testing::SpeechLike(480);
  Ctx enc68;
  HI_VOICE_EncReset(enc68.p(), 68);
  uint8_t frame[4 + 120];
  ASSERT_EQ(HI_VOICE_EncodeFrame(enc68.p(), speech.data(), frame, 480), 0);
  Ctx dec68, enc4;
  HI_VOICE_DecReset(dec68.p(), 68);
  HI_VOICE_EncReset(enc4.p(), 4);
  short pcm[480];
  short n = 0;
  uint8_t want[4 + 120];
  ASSERT_EQ(HI_VOICE_DecodeFrame(dec68.p(), frame, pcm, &n), 0);
  // The n decoded samples go straight into a fresh mode 4 encoder to build the expected frame.
  ASSERT_EQ(HI_VOICE_EncodeFrame(enc4.p(), pcm, want, n), 0);
  TransCtx t;
  ASSERT_EQ(HI_VOICE_TransCodeReset(t.p(), 100), 0);
  ASSERT_EQ(HI_VOICE_TransCodeFrame(t.p(), frame), 0);
  EXPECT_EQ(std::memcmp(frame, want, sizeof want), 0);
}

TEST(VoiceCodec, TransCodeRefusesWhatCannotFitAndReportsFailures) {
  TransCtx t;
  ASSERT_EQ(HI_VOICE_TransCodeReset(t.p(), 99), 0);
  // A headerless ADPCM frame grows by the two header words when re-encoded:
  // it does not fit in the frame given, which stays untouched.
  std::vector<uint8_t> guarded(4 + 2 * 20 + 8, 0xAB);
  auto f = Frame(20);
  std::memcpy(guarded.data(), f.data(), f.size());
  const auto before = guarded;
  EXPECT_NE(HI_VOICE_TransCodeFrame(t.p(), guarded.data()), 0);
  EXPECT_EQ(guarded, before);
  // A frame the decoder refuses is reported.
  auto bad = Frame(20, 0x0300);
  // The decoder's frame-type error comes back unchanged.
  EXPECT_EQ(HI_VOICE_TransCodeFrame(t.p(), bad.data()), kErrType);
  ASSERT_EQ(HI_VOICE_TransCodeReset(t.p(), 100), 0);
  auto odd = Frame(11);  // 88 samples: not a whole number of 80
  // Under mode 100 the 11 words are 88 two-bit codes, refused with the length error.
  EXPECT_EQ(HI_VOICE_TransCodeFrame(t.p(), odd.data()), kErrLen);
}

}  // namespace
