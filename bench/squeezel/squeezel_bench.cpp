// Frames per second of the filter on 1920x1080 frames against the same OpenCV
// steps written inline (grey, quarter size, blur, compare), in one run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "squeezel/squeezel.h"

namespace {

// Each timed run covers 300 frames, and the best of 5 rounds is kept for each side.
constexpr int kW = 1920, kH = 1080, kFrames = 300, kRounds = 5;

// This callback is passed to InitCompress. It ignores its arguments and returns 0.
int Ignore(unsigned char*, int, int, unsigned int) { return 0; }

std::vector<std::vector<unsigned char>> MakeFrames() {
  // Two frames of 3 bytes per pixel are made, each 1920 * 1080 * 3 = 6220800 bytes.
  std::vector<std::vector<unsigned char>> frames(2, std::vector<unsigned char>(static_cast<size_t>(kW) * kH * 3));
  for (int f = 0; f < 2; ++f)
    for (size_t i = 0; i < frames[f].size(); ++i) frames[f][i] = static_cast<unsigned char>((i * 7 + f * 90) & 0xFF);
  return frames;
}

double FpsFilter(std::vector<std::vector<unsigned char>>& frames) {
  DLLCompressClass filter;
  filter.InitCompress(kW, kH, 0, Ignore, 0);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) filter.inputData(frames[i & 1].data(), kW, kH, false, 1.0);
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  return kFrames / d.count();
}

double FpsInline(std::vector<std::vector<unsigned char>>& frames) {
  // The reference is a 480x270 grey image that starts all zero, so the first comparison is against
  // black.
  cv::Mat grey, thumb, reference(kH / 4, kW / 4, CV_8UC1, cv::Scalar(0));
  volatile int sink = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    cv::Mat frame(kH, kW, CV_8UC3, frames[i & 1].data());
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    cv::resize(grey, thumb, cv::Size(kW / 4, kH / 4), 0, 0, cv::INTER_LINEAR);
    cv::GaussianBlur(thumb, thumb, cv::Size(5, 5), 0, 0, cv::BORDER_REFLECT_101);
    cv::Mat diff;
    cv::absdiff(thumb, reference, diff);
    // Counting pixels that differ by more than 20 and storing the count in a volatile keeps the
    // comparison's result in use.
    sink = sink + cv::countNonZero(diff > 20);
    // This frame's blurred thumbnail becomes the reference for the next frame.
    thumb.copyTo(reference);
  }
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  return kFrames / d.count();
}

}  // namespace

int main() {
  auto frames = MakeFrames();
  double best = 0, bestInline = 0;
  for (int r = 0; r < kRounds; ++r) {  // interleaved rounds, best of each
    best = std::max(best, FpsFilter(frames));
    bestInline = std::max(bestInline, FpsInline(frames));
  }
  std::printf("squeezel %dx%d: %.1f fps; inline OpenCV steps: %.1f fps; ratio %.3f\n", kW, kH, best, bestInline,
              best / bestInline);
  return 0;
}
