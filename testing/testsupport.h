#pragma once
// Helpers every test may use: a temporary folder removed at the end, file
// reading and writing, and running an outside program (ffmpeg, ffprobe, sox).
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::testing {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadFileText(const std::string& path);
bool WriteFileText(const std::string& path, const std::string& text);

// Runs a shell command; returns its exit status and fills `output` with stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);
// True when the program is on PATH.
bool HaveProgram(const std::string& name);

// A loopback address of this process's own, 127.a.b.<host> with a and b taken
// from the process id: test processes that run at once, also those of other
// builds on the machine, never bind the same address and port.
std::string LoopbackAddress(int host);

// CPU seconds (user + system, every thread) this process has used so far.
double ProcessCpuSeconds();
// CPU seconds (utime + stime) of the last line `ffmpeg -benchmark` printed in
// `text` (its transcoding, without its start-up); -1 when there is none.
double FfmpegBenchmarkCpu(const std::string& text);

// Threads of this process now (entries of /proc/self/task).
int ThreadCount();

// The build folder (VYX_BUILD_DIR set by ctest, else the working folder).
std::string BuildDir();
std::string SourceDir();

}  // namespace vyx::testing
