/*
 * Checks the MPEG-4 fixture in two ways. A 13-frame stream is inspected for start codes and its
 * key-frame pattern, then decoded by libavcodec with its configuration passed as extradata. A
 * 3-frame stream is turned into a record file, and its head fields, record headers and total
 * length are read back at fixed offsets. DecodeAll is the decoding helper; its count includes
 * pictures released when the decoder is flushed.
 */
#include "testing/mpeg4/mpeg4stream.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/base/bytes.h"

using namespace vyx::testing;

namespace {

bool StartsWithVop(const std::vector<uint8_t>& f) {
  return f.size() >= 4 && f[0] == 0 && f[1] == 0 && f[2] == 1 && f[3] == 0xB6;
}

// Decodes the stream with libavcodec, the configuration given as extradata,
// and returns the number of pictures that came out.
int DecodeAll(const Mpeg4Stream& s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Extradata is allocated with av_mallocz and padded by AV_INPUT_BUFFER_PADDING_SIZE because
  // avcodec_free_context frees it and the decoder may read past its stated size.
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(s.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(s.config.begin(), s.config.end(), ctx->extradata);
  ctx->extradata_size = static_cast<int>(s.config.size());
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  int pictures = 0;
  std::vector<uint8_t> padded;
  // Each frame is copied into a zero-padded buffer, since libavcodec may read up to the padding
  // size beyond pkt->size; the size passed stays the real length.
  auto feed = [&](const std::vector<uint8_t>& bytes) {
    padded.assign(bytes.begin(), bytes.end());
    padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(bytes.size());
    int r = avcodec_send_packet(ctx, pkt);
    // Pictures are pulled until receive reports EAGAIN or an error, and each one is checked
    // against the stream's size.
    while (r >= 0) {
      r = avcodec_receive_frame(ctx, fr);
      if (r < 0) break;
      EXPECT_EQ(fr->width, s.width);
      EXPECT_EQ(fr->height, s.height);
      ++pictures;
    }
  };
  for (const auto& f : s.frames) feed(f);
  // A null packet flushes the decoder so that pictures it still holds are counted; without it the
  // count could fall short of 13.
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, fr) >= 0) ++pictures;
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return pictures;
}

}  // namespace

TEST(Mpeg4Fixture, CameraShapedStreamDecodes) {
  Mpeg4StreamOptions o;
  o.width = 160;
  o.height = 120;
  o.frames = 13;
  o.gopSize = 6;
  Mpeg4Stream s = MakeMpeg4Stream(o);
  ASSERT_EQ(s.frames.size(), 13u);
  EXPECT_LE(s.config.size(), kHeadConfigBytes);
  ASSERT_GE(s.config.size(), 4u);
  EXPECT_EQ(s.config[2], 1);  // starts with a start code
  for (size_t i = 0; i < s.frames.size(); ++i) {
    EXPECT_TRUE(StartsWithVop(s.frames[i])) << i;
    // With gopSize 6 over 13 frames, frames 0, 6 and 12 must be intra.
    EXPECT_EQ(s.keyFrame[i], i % 6 == 0) << i;
  }
  EXPECT_EQ(DecodeAll(s), 13);
}

TEST(Mpeg4Fixture, RecordFileLayout) {
  Mpeg4StreamOptions o;
  o.width = 64;
  o.height = 48;
  o.frames = 3;
  Mpeg4Stream s = MakeMpeg4Stream(o);
  // Records start at 1000 s and are 600000 µs apart, so record 2 lies at 1200000 µs, which is 1001
  // s and 200000 µs, as expectSec and expectUs say.
  std::vector<uint8_t> file = MakeRecordFile(s, 1000, 600000);
  ASSERT_GE(file.size(), kStreamHeadSize);
  EXPECT_EQ(vyx::ReadLE32(&file[0]), 64u);
  EXPECT_EQ(vyx::ReadLE32(&file[4]), 48u);
  EXPECT_EQ(vyx::ReadLE32(&file[8]), 25u);
  // Offset 72 is 12 bytes of size fields plus 60 configuration bytes: the configuration length.
  EXPECT_EQ(vyx::ReadLE32(&file[72]), s.config.size());
  EXPECT_EQ(MakeStreamHead(s, 58)[72], 58);
  size_t pos = kStreamHeadSize;
  const uint32_t expectSec[] = {1000, 1000, 1001};
  const uint32_t expectUs[] = {0, 600000, 200000};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_LE(pos + 12, file.size());
    uint32_t len = vyx::ReadLE32(&file[pos]);
    EXPECT_EQ(len, s.frames[i].size());
    EXPECT_EQ(vyx::ReadLE32(&file[pos + 4]), expectSec[i]);
    EXPECT_EQ(vyx::ReadLE32(&file[pos + 8]), expectUs[i]);
    // Byte 15 of a record is 12 header bytes plus 3: the last byte of the 00 00 01 B6 start code.
    EXPECT_EQ(file[pos + 15], 0xB6);
    pos += 12 + len;
  }
  // Records lie back to back with nothing after the last.
  EXPECT_EQ(pos, file.size());
}
