/*
 * Tests PacketBuffer in two ways. The first test calls fill() on two packets to check when the
 * internal buffer is reused and when it is replaced. The second decodes a generated H.264 clip
 * with a real decoder twice, once through PacketBuffer and once through plain padded packets, and
 * requires the same picture hashes from both runs. DecodeAll sends one access unit per packet,
 * unrefs the packet right after sending it, and drains frames after every send and again after the
 * final flush.
 */
#include "common/avpacket/packetbuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hash.h>
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/video/videoclips.h"

namespace {

using vyx::av::PacketBuffer;

TEST(PacketBuffer, ReusedOnlyOnceTheDecoderLetsGo) {
  PacketBuffer pb;
  AVPacket* a = av_packet_alloc();
  AVPacket* b = av_packet_alloc();
  // The sizes and fill bytes differ, so a read such as a->data[999] shows which buffer a packet
  // points at.
  const std::vector<uint8_t> one(1000, 0x11), two(900, 0x22);
  ASSERT_TRUE(pb.fill(a, one.data(), one.size()));
  EXPECT_EQ(1000, a->size);
  for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) ASSERT_EQ(0, a->data[1000 + i]);
  // `a` still holds the buffer: the next packet gets a new one and `a` keeps
  // its bytes.
  ASSERT_TRUE(pb.fill(b, two.data(), two.size()));
  // The second fill makes a new buffer because `a` still holds a reference to the first, which
  // makes that buffer not writable.
  EXPECT_EQ(2, pb.allocations());
  EXPECT_NE(a->data, b->data);
  EXPECT_EQ(0x11, a->data[999]);
  av_packet_unref(a);
  av_packet_unref(b);
  // Nobody holds it now: reused, with fresh padding after the shorter packet.
  ASSERT_TRUE(pb.fill(a, two.data(), 100));
  // Once both packets are unreffed, the current buffer (sized from the 900-byte packet plus a
  // quarter) is writable again, and 100 bytes fit, so nothing new is made.
  EXPECT_EQ(2, pb.allocations());
  for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) ASSERT_EQ(0, a->data[100 + i]);
  av_packet_unref(a);
  // Too large for the buffer: a larger one.
  const std::vector<uint8_t> big(5000, 0x33);
  // 5000 bytes plus padding exceed the buffer sized from the 900-byte packet, so a third buffer is
  // allocated.
  ASSERT_TRUE(pb.fill(a, big.data(), big.size()));
  EXPECT_EQ(3, pb.allocations());
  EXPECT_EQ(0x33, a->data[4999]);
  av_packet_unref(a);
  // Null data with a nonzero size is rejected before any allocation, and so is a null packet.
  EXPECT_FALSE(pb.fill(a, nullptr, 10));
  EXPECT_FALSE(pb.fill(nullptr, big.data(), 10));
  av_packet_free(&a);
  av_packet_free(&b);
}

// Hash of every decoded picture of `units`, fed one packet each.
std::vector<std::string> DecodeAll(const std::vector<std::vector<uint8_t>>& units, PacketBuffer* pb) {
  std::vector<std::string> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  EXPECT_EQ(0, avcodec_open2(ctx, codec, nullptr));
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      AVHashContext* h = nullptr;
      av_hash_alloc(&h, "md5");
      av_hash_init(h);
      for (int p = 0; p < 3; ++p) {
        // Planes 1 and 2 are hashed at half width and height. Only `w` bytes of each row are read,
        // so differences in linesize padding do not change the hash.
        const int w = p ? frame->width / 2 : frame->width, rows = p ? frame->height / 2 : frame->height;
        for (int y = 0; y < rows; ++y) av_hash_update(h, frame->data[p] + y * frame->linesize[p], w);
      }
      // 64 bytes hold the 32 hex digits of an MD5 and the terminator.
      char hex[64];
      av_hash_final_hex(h, reinterpret_cast<uint8_t*>(hex), sizeof hex);
      av_hash_freep(&h);
      out.emplace_back(hex);
      av_frame_unref(frame);
    }
  };
  std::vector<uint8_t> padded;
  for (const auto& u : units) {
    if (pb) {
      EXPECT_TRUE(pb->fill(pkt, u.data(), u.size()));
    } else {
      // The baseline packet has no buf of its own, so the decoder copies it. The vector still
      // supplies the zeroed padding that the decoder may read.
      padded.assign(u.begin(), u.end());
      padded.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      pkt->data = padded.data();
      pkt->size = static_cast<int>(u.size());
    }
    EXPECT_EQ(0, avcodec_send_packet(ctx, pkt));
    // Unreffing empties the packet, which fill() requires next time, and drops this side's
    // reference so the buffer can become writable again.
    av_packet_unref(pkt);
    receive();
  }
  // A null packet flushes the decoder, so pictures held back for B-frame reordering come out and
  // the count can reach spec.frames.
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

TEST(PacketBuffer, DecodesAStreamAsPlainPacketsDoWithOneBufferOrTwo) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vyx::testing::ClipSpec spec;
  spec.frames = 30;
  spec.bframes = true;
  const auto units = vyx::testing::SplitAccessUnits(vyx::testing::ClipBytes(spec), false);
  ASSERT_FALSE(units.empty());
  PacketBuffer pb;
  const auto viaBuffer = DecodeAll(units, &pb);
  EXPECT_EQ(DecodeAll(units, nullptr), viaBuffer);
  EXPECT_EQ(static_cast<size_t>(spec.frames), viaBuffer.size());
  // The first picture is the largest; later ones fit the same buffer.
  EXPECT_LE(pb.allocations(), 2);
}

}  // namespace
