#pragma once
// ffprobe's and ffmpeg's view of an AVI file, for the conversion tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "testing/testsupport.h"

namespace aviprobe {

using vyx::testing::RunCommand;

inline bool HaveTools() { return vyx::testing::HaveProgram("ffprobe") && vyx::testing::HaveProgram("ffmpeg"); }

// ffprobe's view of each stream by type: key -> value.
inline std::map<std::string, std::map<std::string, std::string>> Probe(const std::string& avi) {
  std::string out;
  EXPECT_EQ(RunCommand("ffprobe -v error -count_frames -count_packets -show_entries "
                       "stream=codec_type,codec_name,codec_tag_string,nb_read_frames,nb_read_packets,sample_rate,"
                       "channels,width,height,duration,r_frame_rate -of flat=s=_ '" +
                           avi + "'",
                       &out),
            0)
      << out;
  std::map<int, std::map<std::string, std::string>> byIndex;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    int index = -1;
    char key[64] = {};
    if (std::sscanf(line.c_str(), "streams_stream_%d_%63[^=]", &index, key) != 2) continue;
    std::string value = line.substr(line.find('=') + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    byIndex[index][key] = value;
  }
  std::map<std::string, std::map<std::string, std::string>> streams;
  for (auto& [i, s] : byIndex) streams[s["codec_type"]] = s;
  return streams;
}

// Pictures ffmpeg decodes from the file, all of them.
inline int DecodedPictures(const std::string& avi) {
  std::string out;
  if (RunCommand("ffmpeg -v error -i '" + avi + "' -map 0:v -f framecrc - | grep -vc '^#'", &out) != 0) return -1;
  return std::atoi(out.c_str());
}

// Where a stream ends by ffprobe's reading of its packets: the last
// packet's time plus its duration.
inline double StreamEnd(const std::string& avi, const char* stream) {
  std::string out;
  EXPECT_EQ(RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                           " -show_entries packet=dts_time,duration_time -of csv=p=0 '" + avi + "' | tail -1",
                       &out),
            0);
  double dts = 0, duration = 0;
  if (std::sscanf(out.c_str(), "%lf,%lf", &dts, &duration) != 2) return -1;
  return dts + duration;
}

inline void ExpectSameDuration(const std::string& avi, double tolerance) {
  const double v = StreamEnd(avi, "v");
  const double a = StreamEnd(avi, "a");
  EXPECT_GT(v, 0);
  EXPECT_NEAR(a, v, tolerance) << "video " << v << " s, audio " << a << " s";
}

}  // namespace aviprobe
