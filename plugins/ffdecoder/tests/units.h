/*
 * Opens a media file with libavformat and returns the bytes of each packet its demuxer reads, in
 * order; a file that cannot be opened yields an empty list.
 */
#pragma once
// Access units of an elementary stream, as FFmpeg's demuxer cuts them.
extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

inline std::vector<std::vector<uint8_t>> AccessUnits(const std::string& path) {
  std::vector<std::vector<uint8_t>> units;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return units;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    units.emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return units;
}
