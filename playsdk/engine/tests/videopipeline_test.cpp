// The pane pictures: every source layout scaled to the pane size agrees with
// ffmpeg's own scaler on the same picture (within what a different filter
// changes), fully opaque, and a zero size gives no picture.
#include "playsdk/engine/videopipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "playsdk/engine/mediasource.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace {

using vyxplay::VideoPipeline;

struct Case {
  const char* pixfmt;
  int width, height;  // pane size
};

class PipelineScale : public ::testing::TestWithParam<Case> {};

TEST_P(PipelineScale, MatchesFfmpegBilinearBgra) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const Case c = GetParam();
  vyx::testing::ClipSpec spec;
  spec.width = 320;
  spec.height = 240;
  spec.frames = 1;
  spec.pixfmt = c.pixfmt;
  spec.pattern = "testsrc2";
  const std::string path = vyx::testing::MakeClip(spec);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> want = vyx::testing::RawFrames(
      path, "-vf scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":flags=bilinear -pix_fmt bgra");
  ASSERT_EQ(static_cast<size_t>(c.width) * c.height * 4, want.size());

  VideoPipeline pipeline;
  pipeline.setCodec(vyxplay::VideoCodec::H264);
  const auto bytes = vyx::testing::ReadFileBytes(path);
  int pictures = 0;
  double sumDiff = 0;
  double bias[3] = {0, 0, 0};  // signed, per channel
  int opaque = 0;
  auto take = [&](const AVFrame* frame, int64_t) {
    ++pictures;
    const vyx::Picture& got = pipeline.scale(frame, c.width, c.height);
    ASSERT_EQ(c.width, got.width);
    ASSERT_EQ(c.height, got.height);
    for (size_t i = 0; i < want.size(); ++i) {
      if (i % 4 == 3) {
        opaque += got.pixels[i] == 0xFF;
      } else {
        const int d = int(got.pixels[i]) - int(want[i]);
        sumDiff += std::abs(d);
        bias[i % 4] += d;
      }
    }
    EXPECT_TRUE(pipeline.scale(frame, 0, c.height).empty());
  };
  ASSERT_TRUE(pipeline.decode(bytes.data(), bytes.size(), 0, take));
  pipeline.drain(take);
  ASSERT_EQ(1, pictures);
  EXPECT_EQ(c.width * c.height, opaque);
  // A wrong matrix or range shifts every colour: the mean of each channel
  // stays within a level of ffmpeg's. Box and bilinear filtering (and the
  // rounding of the two scalers) differ along the pattern's sharp edges.
  const double n = c.width * c.height;
  for (double b : bias) EXPECT_LT(std::abs(b / n), 2.0) << c.pixfmt << " " << c.width << "x" << c.height;
  EXPECT_LT(sumDiff / (n * 3), 6.0) << c.pixfmt << " " << c.width << "x" << c.height;
}

// The size read from a key unit's headers is the size its pictures decode to,
// cropping included; a unit without parameter sets tells nothing.
TEST(PictureSize, HeadersGiveTheDecodedSize) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (const char* codec : {"h264", "hevc"}) {
    for (const auto& [w, h] : {std::pair{352, 288}, std::pair{354, 198}}) {
      SCOPED_TRACE(std::string(codec) + " " + std::to_string(w) + "x" + std::to_string(h));
      vyx::testing::ClipSpec spec;
      spec.codec = codec;
      spec.width = w;
      spec.height = h;
      spec.frames = 2;
      const bool hevc = spec.codec == "hevc";
      const auto units = vyx::testing::SplitAccessUnits(vyx::testing::ClipBytes(spec), hevc);
      ASSERT_EQ(2u, units.size());
      const auto codecId = hevc ? vyxplay::VideoCodec::H265 : vyxplay::VideoCodec::H264;
      int pw = 0, ph = 0;
      ASSERT_TRUE(vyxplay::ParsePictureSize(codecId, units[0].data(), units[0].size(), &pw, &ph));
      VideoPipeline pipeline;
      pipeline.setCodec(codecId);
      for (const auto& u : units) pipeline.decode(u.data(), u.size(), 0, [](const AVFrame*, int64_t) {});
      pipeline.drain([](const AVFrame*, int64_t) {});
      EXPECT_EQ(w, pw);
      EXPECT_EQ(h, ph);
      EXPECT_EQ(pipeline.pictureWidth(), pw);
      EXPECT_EQ(pipeline.pictureHeight(), ph);
      EXPECT_FALSE(vyxplay::ParsePictureSize(codecId, units[1].data(), units[1].size(), &pw, &ph));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PipelineScale,
                         ::testing::Values(Case{"yuv420p", 80, 60},    // a quarter each way
                                           Case{"yuv420p", 320, 240},  // its own size: conversion only
                                           Case{"yuv420p", 501, 301},  // larger, odd size
                                           Case{"yuv420p", 211, 97},   // smaller, not a simple ratio
                                           Case{"yuvj420p", 80, 60},   // full range
                                           Case{"yuv422p", 80, 60}));  // another layout

// The codec of a unit is told by a NAL header only one codec explains; an
// H.264 reference slice, whose first byte reads as an H.265 parameter set of
// another layer, tells nothing (the block's own mark decides then).
TEST(SniffVideoCodec, ParameterSetsAndKeySlicesTellTheCodecOtherSlicesDoNot) {
  const struct {
    std::vector<uint8_t> unit;
    vyxplay::VideoCodec codec;
  } cases[] = {
      {{0, 0, 0, 1, 0x67, 0x64, 0x00}, vyxplay::VideoCodec::H264},  // SPS
      {{0, 0, 1, 0x65, 0x88, 0x84}, vyxplay::VideoCodec::H264},     // IDR slice
      {{0, 0, 0, 1, 0x40, 0x01, 0x0C}, vyxplay::VideoCodec::H265},  // VPS
      {{0, 0, 1, 0x26, 0x01, 0xAF}, vyxplay::VideoCodec::H265},     // IDR slice
      {{0, 0, 0, 1, 0x41, 0x9A, 0x02}, vyxplay::VideoCodec::Unknown},
      {{0, 0, 0, 1, 0x41, 0x01, 0x02}, vyxplay::VideoCodec::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.unit[c.unit[2] == 1 ? 3 : 4]));
    EXPECT_EQ(c.codec, vyxplay::SniffVideoCodec(c.unit.data(), c.unit.size()));
  }
}

}  // namespace
